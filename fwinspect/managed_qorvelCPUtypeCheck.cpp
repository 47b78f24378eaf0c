// The library's one exported function.
#define MANAGED_QORVEL_BUILDING
#include "managed_qorvelCPUtypeCheck.h"

#include "image_check.h"

// Forwards its arguments and the result unchanged. The worker catches all exceptions, so none
// reaches a C caller. MANAGED_QORVEL_BUILDING must be defined before the header is included, or
// the default visibility would not be applied.
extern "C" MANAGED_QORVEL_API int32_t managed_qorvelCPUtypeCheck_test(const char16_t* fileName,
                                                                      char16_t* fw_name,
                                                                      uint32_t fw_name_size,
                                                                      uint32_t* fw_ver,
                                                                      char16_t* sub_ver) {
    return kelmora::fwinspect::qorvelCPUtypeCheck_test(fileName, fw_name, fw_name_size, fw_ver,
                                                       sub_ver);
}
