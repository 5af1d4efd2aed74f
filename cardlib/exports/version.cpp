// The library's own version text, read back from its file by the about box of its host.
#include "platform/version_resource.hpp"

ZOLARIA_VERSION_RESOURCE(0x0409, 0x04B0, ZOLARIA_VERSION);
