#include "app/message_box.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QVBoxLayout>

#include <algorithm>

#include <cstdio>

namespace kelmora::app {

void QtMessageBox::Show(std::string_view text) {
    QMessageBox::information(parent_, QStringLiteral("veyra"),
                             QString::fromUtf8(text.data(), static_cast<int>(text.size())),
                             QMessageBox::Ok);
}

bool QtMessageBox::Ask(std::string_view question) {
    return QMessageBox::question(
               parent_, QStringLiteral("veyra"),
               QString::fromUtf8(question.data(), static_cast<int>(question.size())),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

std::string Confirmation::HiddenSummary() const {
    if (hidden.empty())
        return {};
    return hidden.size() == 1
               ? "1 checked row is hidden by the filter"
               : std::to_string(hidden.size()) + " checked rows are hidden by the filter";
}

std::string Confirmation::Text() const {
    std::string text = headline;
    for (const std::string& line : lines)
        text += "\n" + line;
    if (!note.empty())
        text += "\n\n" + note;
    if (!hidden.empty()) {
        text += "\n\n" + HiddenSummary() + " and left out:";
        for (const std::string& line : hidden)
            text += "\n" + line;
    }
    return text + "\n\n" + question;
}

ConfirmAnswer QtMessageBox::Confirm(const Confirmation& c) {
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("confirmation"));
    dialog.setWindowTitle(QStringLiteral("veyra"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* headline = new QLabel(QString::fromStdString(c.headline), &dialog);
    headline->setWordWrap(true);
    layout->addWidget(headline);
    // The lines scroll inside the dialog, so that a long list never pushes
    // the buttons off the screen.
    QString body;
    for (const std::string& line : c.lines)
        body += QString::fromStdString(line) + QLatin1Char('\n');
    if (!c.note.empty())
        body += QLatin1Char('\n') + QString::fromStdString(c.note) + QLatin1Char('\n');
    if (!c.hidden.empty()) {
        body += QLatin1Char('\n') + QString::fromStdString(c.HiddenSummary()) +
                QStringLiteral(" and left out:\n");
        for (const std::string& line : c.hidden)
            body += QString::fromStdString(line) + QLatin1Char('\n');
    }
    auto* lines = new QPlainTextEdit(body, &dialog);
    lines->setObjectName(QStringLiteral("confirmationLines"));
    lines->setReadOnly(true);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(lines, 1);
    if (!c.hidden.empty()) {
        auto* hidden = new QLabel(
            QString::fromStdString(c.HiddenSummary()) + QStringLiteral(": they are left out."),
            &dialog);
        hidden->setObjectName(QStringLiteral("hiddenRows"));
        QFont bold = hidden->font();
        bold.setBold(true);
        hidden->setFont(bold);
        layout->addWidget(hidden);
    }
    layout->addWidget(new QLabel(QString::fromStdString(c.question), &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
    buttons->button(QDialogButtonBox::No)->setDefault(true);
    ConfirmAnswer answer = ConfirmAnswer::kNo;
    if (!c.hidden.empty()) {
        QPushButton* include = buttons->addButton(QStringLiteral("Include the hidden rows…"),
                                                  QDialogButtonBox::ActionRole);
        include->setObjectName(QStringLiteral("includeHidden"));
        QObject::connect(include, &QPushButton::clicked, &dialog, [&] {
            answer = ConfirmAnswer::kIncludeHidden;
            dialog.accept();
        });
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        answer = ConfirmAnswer::kYes;
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for a line, never larger than the screen.
    const QScreen* screen = parent_ ? parent_->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 700);
    const int wanted = lines->fontMetrics().horizontalAdvance(QStringLiteral("M")) * 90;
    dialog.setMaximumSize(room.width() * 9 / 10, room.height() * 9 / 10);
    dialog.resize(std::min(wanted, room.width() * 9 / 10), room.height() * 2 / 3);
    dialog.exec();
    return answer;
}

void StderrMessageBox::Show(std::string_view text) {
    std::fprintf(stderr, "veyra: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace kelmora::app
