// SPDX-License-Identifier: MIT
// An application to paste into, for the UI tests of the paste shortcut: a
// text field that prints its whole text, as one JSON string a line, every
// time it changes.

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QPlainTextEdit editor;
    editor.setWindowTitle("paste target");
    editor.resize(300, 150);
    editor.move(40, 40);
    QObject::connect(&editor, &QPlainTextEdit::textChanged, [&editor] {
        const QByteArray line = QJsonDocument(QJsonArray{editor.toPlainText()}).toJson(QJsonDocument::Compact);
        std::printf("text %s\n", line.constData());
        std::fflush(stdout);
    });
    editor.show();
    return app.exec();
}
