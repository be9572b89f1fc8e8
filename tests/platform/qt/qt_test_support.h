// SPDX-License-Identifier: MIT
// Helpers for tests that drive real widgets: answering modal boxes and waiting for the event loop.
#pragma once

#include "platform/qt/file_name_edit.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace veltrask::testing {

/// What a test saw of one modal box.
struct SeenBox {
    QString objectName;
    QString title;
    QString text;            ///< a message box's text, or the error box's message
    QStringList buttons;     ///< message box buttons, left to right
    bool hasIcon = false;
};

/// Watches for modal boxes for as long as it lives, records each one and answers it: by the
/// given answer, or else by pressing a message box's first button, the error box's "continue"
/// button, or closing any other dialog. Modal boxes run their own event loops, so the watcher
/// polls on a timer, which fires inside those loops too.
class ModalWatcher {
public:
    using Answer = std::function<void(QWidget* box)>;

    explicit ModalWatcher(Answer answer = {}) : m_answer(std::move(answer))
    {
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] { poll(); });
        m_poll.start(10);
    }

    const std::vector<SeenBox>& seen() const { return m_seen; }

    static void answerByDefault(QWidget* box)
    {
        if (auto* message = qobject_cast<QMessageBox*>(box)) {
            message->buttons().constFirst()->click();
        } else if (auto* button = box->findChild<QPushButton*>(QStringLiteral("continueButton"))) {
            button->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(box)) {
            dialog->reject();
        } else {
            box->close();
        }
    }

private:
    void poll()
    {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible() || box == m_answering) {
            return;
        }
        SeenBox seenBox{box->objectName(), box->windowTitle(), {}, {}, false};
        if (auto* message = qobject_cast<QMessageBox*>(box)) {
            seenBox.text = message->text();
            seenBox.hasIcon = message->icon() != QMessageBox::NoIcon;
            for (QAbstractButton* button : message->buttons()) {
                seenBox.buttons.append(button->text());
            }
        } else if (auto* text = box->findChild<QLabel*>(QStringLiteral("message"))) {
            seenBox.text = text->text();
        }
        m_seen.push_back(seenBox);
        // The answer runs from a timer of its own: a button that opens another box runs that
        // box's loop inside the answer, and this poll must be free to see it. A box still open
        // after its answer returned (another box came and went) is seen and answered again.
        m_answering = box;
        QTimer::singleShot(0, &m_poll, [this, target = QPointer<QWidget>(box)] {
            if (target) {
                if (m_answer) {
                    m_answer(target);
                } else {
                    answerByDefault(target);
                }
            }
            m_answering = nullptr;
        });
    }

    Answer m_answer;
    QTimer m_poll;
    QPointer<QWidget> m_answering;
    std::vector<SeenBox> m_seen;
};

/// Stands in for the file-name box's open dialog: remembers each request, runs `onRun` while
/// "open", and answers with `answer` (nothing: Cancel).
class AnsweringOpenDialog : public platform::OpenDialogProvider {
public:
    std::optional<QString> run(const platform::OpenDialogRequest& request, QWidget* /*parent*/) override
    {
        requests.push_back(request);
        if (onRun) {
            onRun();
        }
        return answer;
    }

    std::vector<platform::OpenDialogRequest> requests;
    std::optional<QString> answer;
    std::function<void()> onRun;
};

} // namespace veltrask::testing
