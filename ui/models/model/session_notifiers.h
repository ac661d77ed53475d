#pragma once

#include "models/model/observable.h"

namespace app {

// The picture, cursor and canvas of a session. Pages listen to them; their
// content arrives with the session screens.
class ImageModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
};

class CursorModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
};

class CanvasModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
};

} // namespace app
