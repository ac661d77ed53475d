#include "models/model/ffi.h"

namespace app {

FFI::FFI(const QUuid& sessionId, QObject* parent)
    : QObject(parent), sessionId_(sessionId.isNull() ? QUuid::createUuid() : sessionId),
      dialogManager_(new OverlayDialogManager(this))
{
}

} // namespace app
