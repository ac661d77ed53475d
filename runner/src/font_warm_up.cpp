/*
 * Listing the families fills the font database; the list is dropped.
 */
#include "font_warm_up.h"

#include <QFontDatabase>
#include <QStringList>

namespace runner {

FontWarmUp::FontWarmUp() : thread_([] { (void)QFontDatabase::families(); }) {}

} // namespace runner
