// The operator login's credentials. The settings operatorId and
// operatorPassword live in the program's settings file (kelmora.ini); the
// password is stored only as a salted libsodium hash (crypto_pwhash_str) of
// its case-folded form, because the login compares without regard to letter
// case. Neither the password nor its hash is ever logged.
#pragma once

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>

namespace kelmora::dialogs {

inline constexpr char kOperatorIdKey[] = "operatorId";
inline constexpr char kOperatorPasswordKey[] = "operatorPassword";
inline constexpr char kDefaultOperatorId[] = "vovuvur";
// Used while no password has been set.
inline constexpr char kDefaultOperatorPassword[] = "sgcmrxa83";

struct OperatorCredentials {
    std::string id = kDefaultOperatorId;
    // Empty: no password set, the default applies.
    std::string passwordHash;
};

// Unicode simple case folding of UTF-8 text ("Ä" and "ä" compare equal).
std::string CaseFolded(std::string_view utf8);

// Overwrites a secret's bytes before the string lets them go.
void WipeSecret(std::string& secret);

// The stored form of a password; nullopt when hashing fails (out of memory).
std::optional<std::string> HashOperatorPassword(std::string_view password);

// True while no password has been set and the default applies.
inline bool UsesDefaultOperatorPassword(const OperatorCredentials& c) {
    return c.passwordHash.empty();
}

// Said wherever the default still applies (Login dialog, veyra --check).
// The login dialog shows it translated (its context there).
inline constexpr char kDefaultPasswordNote[] =
    QT_TRANSLATE_NOOP("kelmora::dialogs::CLoginDlg",
                      "The operator password is still the default: set one with \"veyra "
                      "--set-operator-password\".");

// Compare without regard to letter case.
bool OperatorIdMatches(const OperatorCredentials& expected, std::string_view enteredId);
bool OperatorPasswordMatches(const OperatorCredentials& expected, std::string_view enteredPassword);

// Reads both settings (defaults when missing).
OperatorCredentials LoadOperatorCredentials();

// Hashes and stores a new password. False and *error when it cannot.
bool StoreOperatorPassword(std::string_view password, std::string* error);

// `veyra --set-operator-password`: reads the new password twice from the
// terminal without echo (or once from standard input when that is not a
// terminal), stores its hash and returns the process exit code.
int SetOperatorPasswordCommand();

}  // namespace kelmora::dialogs
