// Where the text recognition worker lumo-k5-ocr is: beside the program, else (test programs
// and benchmarks, which live deeper in the build tree) in the build folder.
#pragma once

#include <QString>

QString k5OcrProgram();
