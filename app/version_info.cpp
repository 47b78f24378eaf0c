/*
 * Serves the build's version constants and turns them into panel lines, each value appended to the
 * label its VersionPanelTexts field starts with.
 */
#include "app/version_info.h"

#ifndef KELMORA_FILE_VERSION
#error "the build sets the version texts"
#endif

namespace kelmora::app {

const VersionInfo& ProgramVersionInfo() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const VersionInfo info{KELMORA_FILE_VERSION, KELMORA_COMPANY_NAME,
                                  KELMORA_LEGAL_COPYRIGHT};
    return info;
}

VersionPanelTexts MakeVersionPanelTexts(const VersionInfo* info, const std::string& buildStamp) {
    VersionPanelTexts t;
    if (info) {
        if (!info->companyName.empty())
            t.company += info->companyName;
        if (!info->legalCopyright.empty())
            t.copyright += info->legalCopyright;
        if (!info->fileVersion.empty())
            t.version += info->fileVersion;
    }
    // The date line is always set.
    t.date = "Date: " + buildStamp;
    return t;
}

}  // namespace kelmora::app
