/*
 * Derives a check box's look from its stored value: a fake value is shown as it is, otherwise
 * reverse flips the stored one, so true shows unticked.
 */
#include "models/settings/option_check_rule.h"

namespace app {

OptionCheckLook optionCheckLook(bool stored, bool fixed, const OptionCheckParams& params)
{
    OptionCheckLook look;
    const bool enabled = params.enabled && !params.fakeValue;
    look.shown = params.fakeValue ? *params.fakeValue : (params.reverse ? !stored : stored);
    look.interactive = enabled && !fixed;
    look.dimmed = !enabled;
    return look;
}

} // namespace app
