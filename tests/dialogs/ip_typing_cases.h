// Typed and pasted strings and what an IP-address control shows after each,
// shared by the tests of every window that has such controls.
#pragma once

#include "dialogs/ip_address_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

namespace kelmora::testing {

struct IpTypingCase {
    const char* input;
    bool paste;          // pasted into the first field, else typed key by key
    const char* fields;  // the four fields joined by ".", "_" for an empty one
};

inline const std::vector<IpTypingCase>& IpTypingCases() {
    static const std::vector<IpTypingCase> cases = {
        {"192.168.10.254", false, "192.168.10.254"},  // a "." after a third digit is the separator
        {"10.1.2.3", false, "10.1.2.3"},
        {"192168010254", false, "192.168.010.254"},
        {"192..168.1.1", false, "192.168.1.1"},  // a "." in an empty field is ignored
        {"10.0.0", false, "10.0.0._"},           // left incomplete, not 0
        {"300.1.1.1", false, "255.1.1.1"},       // clamped as typed
        {"192.168.10.254", true, "192.168.10.254"},
        {" 10.0.0.1\n", true, "10.0.0.1"},
        {"10.0.0", true, "_._._._"},  // not a whole address: refused
        {"999.1.1.1", true, "_._._._"},
        {"abc", true, "_._._._"},
        {"42", true, "42._._._"},  // digits paste into the field as typed ones do
    };
    return cases;
}

inline std::string ShownFields(const dialogs::IpAddressEdit& edit) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const std::string t = edit.Field(i)->text().toStdString();
        out += (i ? "." : "") + (t.empty() ? std::string("_") : t);
    }
    return out;
}

// Empties the control, puts the cursor in its first field and enters the case.
inline std::string Enter(dialogs::IpAddressEdit& edit, const IpTypingCase& c) {
    edit.Clear();
    edit.Field(0)->setFocus();
    if (c.paste) {
        QApplication::clipboard()->setText(QString::fromUtf8(c.input));
        QTest::keyClick(edit.Field(0), Qt::Key_V, Qt::ControlModifier);
    } else {
        for (const char* p = c.input; *p; ++p) {
            // Keys go where the focus is, as the operator's do.
            QWidget* target = edit.window()->focusWidget();
            QTest::keyClick(target ? target : edit.Field(0), *p);
        }
    }
    QTest::qWait(0);  // a paste fills the fields once the event loop runs
    return ShownFields(edit);
}

}  // namespace kelmora::testing
