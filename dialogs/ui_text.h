// A text for the operator in two forms: the source text, exactly as the
// program has always written it (the journal, standard error, tests and
// siblings see this one), and the text shown on screen, in the operator's
// language when a translation is loaded.
//
// UiText::Tr("...") marks a text for the translation catalogue: the build's
// lupdate reads Tr as tr, in the context "Message". Arg() fills %1, %2 ... in
// both forms alike, so a value is never translated.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <string>
#include <string_view>

namespace kelmora::dialogs {

class UiText {
    Q_DECLARE_TR_FUNCTIONS(Message)

  public:
    // A text without a translation of its own: shown as it is, or as the
    // catalogue's translation of the very same text where there is one.
    UiText(const char* source) : UiText(std::string(source)) {}
    UiText(std::string_view source) : UiText(std::string(source)) {}
    UiText(std::string source);
    UiText(std::string source, QString shown)
        : source_(std::move(source)), shown_(std::move(shown)) {}

    // Values (addresses, names, numbers): the same in both forms.
    static UiText Verbatim(std::string text) {
        QString shown = QString::fromStdString(text);
        return UiText(std::move(text), std::move(shown));
    }

    // A catalogue text (a literal, for lupdate); its placeholders are
    // filled with Arg().
    static UiText Tr(const char* source) { return UiText(std::string(source), tr(source)); }

    UiText& Arg(std::string_view value);
    UiText& Arg(long long value);
    // A text in a text: each form takes the other's same form.
    UiText& ArgText(const UiText& text);
    // Another text appended: each form gets the other's same form.
    UiText& Append(const UiText& more);

    const std::string& Source() const { return source_; }
    const QString& Shown() const { return shown_; }

  private:
    std::string source_;
    QString shown_;
};

}  // namespace kelmora::dialogs
