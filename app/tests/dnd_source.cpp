// A drag source for the UI tests: a small window that starts a real XDND
// drag of the files named on its command line (text/uri-list) when the
// mouse is pressed in it, or of PNG data with --png FILE.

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
        if (args_.value(0) == "--png") {
            QFile png(args_.value(1));
            png.open(QIODevice::ReadOnly);
            data->setData("image/png", png.readAll());
        } else {
            QList<QUrl> urls;
            for (const QString& path : args_)
                urls << QUrl::fromLocalFile(path);
            data->setUrls(urls);
        }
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
