// SPDX-License-Identifier: MIT
// The focused application for the tests on a Wayland session (run with
// QT_QPA_PLATFORM=wayland): a window titled "key-target", app_id
// "key-target", holding one text field with the focus. It writes to the log
// file, one line each and at once:
//   ready                                  the field has the keyboard focus
//   focus-out                              it lost it
//   press key=V keysym=0x76 mods=ctrl text=%16 [repeat]
//                                          a key press as the field got it:
//                                          Qt's key name, the keysym, the
//                                          modifiers (ctrl, shift, alt, meta =
//                                          Super; "none"), the text it types
//                                          (percent-encoded)
//   text <percent-encoded>                 the field's text changed (a paste)
//
//   wayland_key_target --log FILE [--text TEXT]
// --text puts TEXT in the field and selects all of it, so Ctrl+C copies it.
// Like a GTK text field, it offers what the user selects as the primary
// selection (where the session has one): a selection the user makes, with
// Shift and a cursor key, not the one --text makes before any input.

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

QFile logFile;

void logLine(const QByteArray& line)
{
    logFile.write(line + '\n');
    logFile.flush();
}

QByteArray modifierNames(Qt::KeyboardModifiers modifiers)
{
    QByteArrayList names;
    if (modifiers & Qt::ControlModifier)
        names << "ctrl";
    if (modifiers & Qt::ShiftModifier)
        names << "shift";
    if (modifiers & Qt::AltModifier)
        names << "alt";
    if (modifiers & Qt::MetaModifier)
        names << "meta";
    return names.isEmpty() ? QByteArray("none") : names.join('+');
}

QString keyName(int key)
{
    switch (key) {
    case Qt::Key_Control: return QStringLiteral("Control");
    case Qt::Key_Shift: return QStringLiteral("Shift");
    case Qt::Key_Alt: return QStringLiteral("Alt");
    case Qt::Key_Meta: return QStringLiteral("Meta");
    case Qt::Key_Super_L: return QStringLiteral("Super_L");
    case Qt::Key_Super_R: return QStringLiteral("Super_R");
    default: return QKeySequence(key).toString(QKeySequence::PortableText);
    }
}

class Field : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const QString name = keyName(event->key());
        logLine("press key=" + QUrl::toPercentEncoding(name) + " keysym=0x" +
                QByteArray::number(event->nativeVirtualKey(), 16) + " mods=" + modifierNames(event->modifiers()) +
                " text=" + QUrl::toPercentEncoding(event->text()) + (event->isAutoRepeat() ? " repeat" : ""));
        QLineEdit::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        logLine("ready");
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        logLine("focus-out");
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The Wayland app_id.
    QGuiApplication::setDesktopFileName(QStringLiteral("key-target"));

    QCommandLineParser options;
    options.addOption({QStringLiteral("log"), QStringLiteral("Log file"), QStringLiteral("file")});
    options.addOption({QStringLiteral("text"), QStringLiteral("Text, all selected"), QStringLiteral("text")});
    options.process(app);
    logFile.setFileName(options.value(QStringLiteral("log")));
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "wayland_key_target: cannot open the log file\n");
        return 2;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("key-target"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new Field;
    layout->addWidget(field);
    if (options.isSet(QStringLiteral("text"))) {
        field->setText(options.value(QStringLiteral("text")));
        field->selectAll();
    }
    QObject::connect(field, &QLineEdit::textChanged,
                     [](const QString& text) { logLine("text " + QUrl::toPercentEncoding(text)); });
    QObject::connect(field, &QLineEdit::selectionChanged, [field] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection() && field->hasSelectedText())
            clipboard->setText(field->selectedText(), QClipboard::Selection);
    });
    window.resize(400, 100);
    window.show();
    field->setFocus();
    return app.exec();
}
