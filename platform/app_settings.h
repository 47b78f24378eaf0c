// The program's own settings beyond the files the devices' tools share
// (scanconfig.ini, the TFTP server's file): credentials and operator login.
// They live in kelmora.ini, section [Settings], in the program's folder; the
// file is readable by its owner only, since it holds credentials.
#pragma once

#include <string>
#include <string_view>

namespace kelmora::platform {

// <ProgramFolder()>/kelmora.ini
std::string AppSettingsPath();

// The stored value, or defaultValue when the file or key is missing.
std::string ReadAppSetting(std::string_view key, std::string_view defaultValue);

// Writes the key in place; false when the file cannot be written.
bool WriteAppSetting(std::string_view key, std::string_view value);

}  // namespace kelmora::platform
