/*
 * Checks an entered ID and password against the stored credentials and turns a new password into
 * its stored hash. Hashing and checking both fold the password's case first; if the folding
 * changed on one side only, stored hashes would stop matching.
 */
#include "dialogs/operator_credentials.h"

#include <QString>

#include <sodium.h>
#include <string>

namespace kelmora::dialogs {
namespace {

bool SodiumReady() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The
    // static runs it once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool LooksLikeHash(const std::string& stored) {
    // Searching backwards from position 0 tests the start only: "$argon2id$..." passes, "x$argon2"
    // does not.
    return stored.rfind("$argon2", 0) == 0;
}

}  // namespace

void WipeSecret(std::string& secret) {
    if (!secret.empty())
        sodium_memzero(secret.data(), secret.size());
}

std::string CaseFolded(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
        .toCaseFolded()
        .toStdString();
}

std::optional<std::string> HashOperatorPassword(std::string_view password) {
    if (!SodiumReady())
        return std::nullopt;
    std::string folded = CaseFolded(password);
    char hash[crypto_pwhash_STRBYTES];
    const int rc =
        crypto_pwhash_str(hash, folded.data(), folded.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE);
    // Wiped before rc is looked at, so the success and failure paths both clear the folded copy.
    WipeSecret(folded);
    if (rc != 0)
        return std::nullopt;
    // crypto_pwhash_str ends its text with a zero, so the array converts directly.
    return std::string(hash);
}

bool OperatorIdMatches(const OperatorCredentials& expected, std::string_view enteredId) {
    return CaseFolded(expected.id) == CaseFolded(enteredId);
}

bool OperatorPasswordMatches(const OperatorCredentials& expected,
                             std::string_view enteredPassword) {
    std::string folded = CaseFolded(enteredPassword);
    bool match = false;
    if (expected.passwordHash.empty()) {
        match = folded == CaseFolded(kDefaultOperatorPassword);
    } else if (LooksLikeHash(expected.passwordHash) && SodiumReady()) {
        match = crypto_pwhash_str_verify(expected.passwordHash.c_str(), folded.data(),
                                         folded.size()) == 0;
    }
    // A stored value that is not a hash (a password typed into the file in
    // the clear) never matches: the password must be set with
    // --set-operator-password.
    WipeSecret(folded);
    return match;
}

}  // namespace kelmora::dialogs
