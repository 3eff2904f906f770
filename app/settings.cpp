#include "app/settings.h"

namespace app {

// The settings store comes with the graphical mode; until then graphical mode starts from the
// built-in defaults, as a first start does.
int LoadSettings() { return 0; }

}  // namespace app
