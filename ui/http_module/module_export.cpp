// The module's one export (models/account/direct_http_client.h).

#include "http_module/qt_direct_http_client.h"

extern "C" __attribute__((visibility("default"))) app::DirectHttpClient* pellora_create_direct_http_client()
{
    return app::makeQtDirectHttpClient().release();
}
