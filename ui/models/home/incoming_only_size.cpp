/*
 * Sizes the main window by selected tab and last measured content.
 */
#include "models/home/incoming_only_size.h"

namespace app {

void IncomingOnlySizePolicy::onSelected(const QString& key)
{
    if (key == QLatin1String("Home")) {
        sizer_.setSize(homeSize());
        sizer_.setResizable(false);
    } else {
        sizer_.setSize(kSettingsSize);
        sizer_.setResizable(true);
    }
}

bool IncomingOnlySizePolicy::contentMeasured(QSize content)
{
    if (!content.isValid() || content == content_) {
        return false;
    }
    // Stored first because homeSize() reads it: 280 x 300 of content gives a 282 x 338 window.
    content_ = content;
    sizer_.setSize(homeSize());
    return true;
}

} // namespace app
