#include "app/AppStart.h"

#include "ui/kit/Format.h"
#include "ui/kit/ThemeStore.h"

namespace AppStart {

void prepare() { Format::useCNumbers(); }

void prepareWindows(ThemeStore &themes) {
    prepare();
    themes.apply();
}

} // namespace AppStart
