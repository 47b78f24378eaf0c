#include "dialogs/ui_text.h"

#include <utility>

namespace kelmora::dialogs {

namespace {

// QString::arg's rule on a plain std::string: the lowest %N left is
// replaced everywhere it stands.
std::string ArgSource(const std::string& text, std::string_view value) {
    return QString::fromStdString(text)
        .arg(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())))
        .toStdString();
}

}  // namespace

UiText::UiText(std::string source) : source_(std::move(source)), shown_(tr(source_.c_str())) {}

UiText& UiText::Arg(std::string_view value) {
    source_ = ArgSource(source_, value);
    shown_ = shown_.arg(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    return *this;
}

UiText& UiText::Arg(long long value) {
    return Arg(std::to_string(value));
}

UiText& UiText::ArgText(const UiText& text) {
    source_ = ArgSource(source_, text.source_);
    shown_ = shown_.arg(text.shown_);
    return *this;
}

UiText& UiText::Append(const UiText& more) {
    source_ += more.source_;
    shown_ += more.shown_;
    return *this;
}

}  // namespace kelmora::dialogs
