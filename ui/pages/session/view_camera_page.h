#pragma once

#include "pages/session/remote_page.h"

namespace app {

// The page of a camera tab: the remote-desktop page without a key scope,
// the peer's cursor or cursor shapes; it starts a camera session with the
// request's connection token.
class ViewCameraPage : public SessionPage {
public:
    ViewCameraPage(engine::Engine& engine, const QVariantMap& request, QWidget* parent = nullptr)
        : SessionPage(engine, request, true, parent)
    {
    }
};

} // namespace app
