// SPDX-License-Identifier: MIT
// A drag source for the UI tests: a small window that starts a real XDND
// drag when the mouse is pressed in it, carrying the files named on its
// command line and the web links given with --link URL (text/uri-list), and
// the PNG data of --png FILE, as a browser offers a picture dragged out of it.

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <cstdio>

class Source : public QLabel {
public:
    explicit Source(QStringList args) : QLabel("drag me"), args_(std::move(args))
    {
        setWindowTitle("dnd source");
        setAlignment(Qt::AlignCenter);
        resize(160, 120);
    }

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (qsizetype i = 0; i < args_.size(); ++i) {
            if (args_[i] == "--png") {
                QFile png(args_.value(++i));
                if (!png.open(QIODevice::ReadOnly))
                    qFatal("dnd_source: cannot open %s", qPrintable(png.fileName()));
                data->setData("image/png", png.readAll());
            } else if (args_[i] == "--link") {
                urls << QUrl(args_.value(++i));
            } else {
                urls << QUrl::fromLocalFile(args_[i]);
            }
        }
        if (!urls.isEmpty())
            data->setUrls(urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        std::printf("drop result %d\n", int(result));
        std::fflush(stdout);
    }

private:
    QStringList args_;
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Source source(app.arguments().mid(1));
    source.move(20, 20);
    source.show();
    return app.exec();
}
