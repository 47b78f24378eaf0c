/*
 * Shows messages and yes/no questions in modal Qt boxes, or messages as flushed lines on standard
 * error. Texts arrive as views with no ending zero promised, so each goes on with its length.
 */
#include "app/message_box.h"

#include <QMessageBox>
#include <QString>

#include <cstdio>

namespace kelmora::app {

void QtMessageBox::Show(std::string_view text) {
    QMessageBox::information(parent_, QStringLiteral("veyra"),
                             QString::fromUtf8(text.data(), static_cast<int>(text.size())),
                             QMessageBox::Ok);
}

bool QtMessageBox::Ask(std::string_view question) {
    // No is the default button, so pressing Enter alone refuses the step.
    return QMessageBox::question(
               parent_, QStringLiteral("veyra"),
               QString::fromUtf8(question.data(), static_cast<int>(question.size())),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void StderrMessageBox::Show(std::string_view text) {
    std::fprintf(stderr, "veyra: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace kelmora::app
