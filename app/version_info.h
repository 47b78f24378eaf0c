// The program's version information: the texts a Windows build keeps in its
// version resource, here build-time constants from CMake (project version
// and the project's settings KELMORA_COMPANY_NAME, KELMORA_LEGAL_COPYRIGHT).
// The version panel and the About box show them.
#pragma once

#include <string>

namespace kelmora::app {

struct VersionInfo {
    std::string fileVersion;  // "1.0.0.2"
    std::string companyName;
    std::string legalCopyright;
};

// This build's version information.
const VersionInfo& ProgramVersionInfo();

// The four lines of the version panel (controls 1040, 1046, 1041, 1042).
// A missing block (null) or an empty value keeps the template text.
struct VersionPanelTexts {
    std::string version = "Ver: ";
    std::string date = "Date:";
    std::string company = "Company: ";
    std::string copyright = "Copyright: ";
};
VersionPanelTexts MakeVersionPanelTexts(const VersionInfo* info, const std::string& buildStamp);

}  // namespace kelmora::app
