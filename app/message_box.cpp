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

void QtMessageBox::Show(const dialogs::UiText& text) {
    QMessageBox::information(parent_, QStringLiteral("veyra"), text.Shown(), QMessageBox::Ok);
}

bool QtMessageBox::Ask(const dialogs::UiText& question) {
    return QMessageBox::question(parent_, QStringLiteral("veyra"), question.Shown(),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

dialogs::UiText Confirmation::HiddenSummary() const {
    using dialogs::UiText;
    if (hidden.empty())
        return "";
    return hidden.size() == 1
               ? UiText::Tr("1 checked row is hidden by the filter")
               : UiText::Tr("%1 checked rows are hidden by the filter").Arg(hidden.size());
}

dialogs::UiText Confirmation::Text() const {
    using dialogs::UiText;
    UiText text = headline;
    for (const std::string& line : lines)
        text.Append(UiText::Verbatim("\n" + line));
    if (!note.Source().empty())
        text.Append(UiText::Verbatim("\n\n")).Append(note);
    if (!hidden.empty()) {
        text.Append(UiText::Verbatim("\n\n"))
            .Append(UiText::Tr("%1 and left out:").ArgText(HiddenSummary()));
        for (const std::string& line : hidden)
            text.Append(UiText::Verbatim("\n" + line));
    }
    return text.Append(UiText::Verbatim("\n\n")).Append(question);
}

ConfirmAnswer QtMessageBox::Confirm(const Confirmation& c) {
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("confirmation"));
    dialog.setWindowTitle(QStringLiteral("veyra"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* headline = new QLabel(c.headline.Shown(), &dialog);
    headline->setWordWrap(true);
    layout->addWidget(headline);
    // The lines scroll inside the dialog, so that a long list never pushes
    // the buttons off the screen.
    QString body;
    for (const std::string& line : c.lines)
        body += QString::fromStdString(line) + QLatin1Char('\n');
    if (!c.note.Source().empty())
        body += QLatin1Char('\n') + c.note.Shown() + QLatin1Char('\n');
    if (!c.hidden.empty()) {
        body += QLatin1Char('\n') +
                dialogs::UiText::Tr("%1 and left out:").ArgText(c.HiddenSummary()).Shown() +
                QLatin1Char('\n');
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
            dialogs::UiText::Tr("%1: they are left out.").ArgText(c.HiddenSummary()).Shown(),
            &dialog);
        hidden->setObjectName(QStringLiteral("hiddenRows"));
        QFont bold = hidden->font();
        bold.setBold(true);
        hidden->setFont(bold);
        layout->addWidget(hidden);
    }
    layout->addWidget(new QLabel(c.question.Shown(), &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
    buttons->button(QDialogButtonBox::No)->setDefault(true);
    ConfirmAnswer answer = ConfirmAnswer::kNo;
    if (!c.hidden.empty()) {
        QPushButton* include = buttons->addButton(
            dialogs::UiText::Tr("Include the hidden rows…").Shown(), QDialogButtonBox::ActionRole);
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

void StderrMessageBox::Show(const dialogs::UiText& text) {
    std::fprintf(stderr, "veyra: %s\n", text.Source().c_str());
    std::fflush(stderr);
}

}  // namespace kelmora::app
