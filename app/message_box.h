// The one way the window raises a message box with one OK button, and asks a
// yes/no question before a risky step. The window shows a real box; the hidden
// mode writes the text to standard error (and answers no); tests record the
// texts and give the answer. The box shows a text in the operator's language;
// standard error, the journal and the tests get its source text.
#pragma once

#include "dialogs/ui_text.h"

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kelmora::app {

// The question asked before devices are readdressed: one line per device
// (MAC, location, old -> new address), then the checked rows the filter
// hides, which are left out unless the operator includes them.
struct Confirmation {
    dialogs::UiText headline = "";    // "Set 11 devices:"
    std::vector<std::string> lines;   // one per device that gets a request
    dialogs::UiText note = "";        // warnings below the lines (may be empty)
    std::vector<std::string> hidden;  // checked rows the filter hides, left out
    dialogs::UiText question = "";    // "Send these settings?"
    // "2 checked rows are hidden by the filter" (empty when none are).
    dialogs::UiText HiddenSummary() const;
    // Everything as one text, for boxes that show plain text.
    dialogs::UiText Text() const;
};

enum class ConfirmAnswer { kNo, kYes, kIncludeHidden };

class MessageBoxSeam {
  public:
    virtual ~MessageBoxSeam() = default;
    virtual void Show(const dialogs::UiText& text) = 0;
    // True for Yes. Nobody to ask counts as No.
    virtual bool Ask(const dialogs::UiText& question) {
        Show(question);
        return false;
    }
    // Yes, No, or (when rows are hidden) include the hidden rows and ask again.
    virtual ConfirmAnswer Confirm(const Confirmation& confirmation) {
        return Ask(confirmation.Text()) ? ConfirmAnswer::kYes : ConfirmAnswer::kNo;
    }
};

// A modal QMessageBox with one OK button, titled like the program.
class QtMessageBox : public MessageBoxSeam {
  public:
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
    void Show(const dialogs::UiText& text) override;
    bool Ask(const dialogs::UiText& question) override;
    // A dialog that fits the screen: the lines scroll, the buttons stay in reach.
    ConfirmAnswer Confirm(const Confirmation& confirmation) override;

  private:
    QWidget* parent_;
};

// One line on standard error per message.
class StderrMessageBox : public MessageBoxSeam {
  public:
    void Show(const dialogs::UiText& text) override;
};

class RecordingMessageBox : public MessageBoxSeam {
  public:
    void Show(const dialogs::UiText& text) override { texts.push_back(text.Source()); }
    bool Ask(const dialogs::UiText& question) override {
        questions.push_back(question.Source());
        return answer;
    }
    ConfirmAnswer Confirm(const Confirmation& confirmation) override {
        confirmations.push_back(confirmation);
        questions.push_back(confirmation.Text().Source());
        if (!confirmAnswers.empty()) {
            const ConfirmAnswer next = confirmAnswers.front();
            confirmAnswers.erase(confirmAnswers.begin());
            return next;
        }
        return answer ? ConfirmAnswer::kYes : ConfirmAnswer::kNo;
    }
    std::vector<std::string> texts;
    std::vector<std::string> questions;
    std::vector<Confirmation> confirmations;
    bool answer = false;  // what every question is answered
    // Answers to the next confirmations, in order; then `answer`.
    std::vector<ConfirmAnswer> confirmAnswers;
};

}  // namespace kelmora::app
