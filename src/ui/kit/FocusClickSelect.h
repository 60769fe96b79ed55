// A number field selects its whole value when a click, single or double, gives it the
// keyboard, so that what is typed next replaces the value instead of mixing into it. A click
// on a field that already has the keyboard places the cursor as usual; a drag that selects
// part of the value keeps that part. Main thread only.
#pragma once

class QLineEdit;

void selectAllOnFocusClick(QLineEdit *field);
