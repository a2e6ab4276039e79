// SPDX-License-Identifier: MIT
#include "viewmodels/folder_chooser_view_model.h"

#include <QDir>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace corvelle {

namespace {

using Listed = std::pair<QString, SubfolderListing>;

}  // namespace

FolderChooserViewModel::FolderChooserViewModel(std::chrono::milliseconds timeLimit, int maxFolders, QObject* parent)
    : QObject(parent), maxFolders_(maxFolders), threads_(timeLimit)
{
}

FolderChooserViewModel::~FolderChooserViewModel()
{
    threads_.close();
}

void FolderChooserViewModel::setPathText(const QString& text)
{
    if (text == pathText_)
        return;
    pathText_ = text;
    pathEdited_ = true;
    emit pathTextChanged();
    // A path typed over a picked row is the choice now.
    if (selectedRow_ >= 0 && text != subfolders_.pathAt(selectedRow_)) {
        selectedRow_ = -1;
        emit selectedRowChanged();
    }
}

void FolderChooserViewModel::start(const QString& folder)
{
    QStringList candidates;
    if (const QString start = resolvePath(folder, {}); !start.isEmpty())
        candidates << start;
    candidates << QDir::homePath() << QStringLiteral("/");
    candidates.removeDuplicates();
    list(candidates);
}

void FolderChooserViewModel::openTypedPath()
{
    const QString path = resolvePath(pathText_, folder_);
    if (path.isEmpty())
        setError(QStringLiteral("Type the path of a folder."));
    else
        list({path});
}

void FolderChooserViewModel::openRow(int row)
{
    if (const QString path = subfolders_.pathAt(row); !path.isEmpty())
        list({path});
}

void FolderChooserViewModel::goUp()
{
    if (canGoUp())
        list({parentOf(folder_)});
}

void FolderChooserViewModel::selectRow(int row)
{
    const QString path = subfolders_.pathAt(row);
    row = path.isEmpty() ? -1 : row;
    if (row != selectedRow_) {
        selectedRow_ = row;
        emit selectedRowChanged();
    }
    // Picking a row changes the choice; none picked leaves a typed path be.
    if (row >= 0) {
        setPathText(path);
        setError({});
    }
}

void FolderChooserViewModel::moveSelection(int delta)
{
    const int count = subfolders_.rowCount();
    if (count == 0)
        return;
    const int from = selectedRow_ < 0 && delta > 0 ? -1 : selectedRow_;
    selectRow(std::clamp(from + delta, 0, count - 1));
}

void FolderChooserViewModel::choose()
{
    if (finished_)
        return;
    const QString path = resolvePath(pathText_, folder_);
    if (path.isEmpty()) {
        setError(QStringLiteral("Type the path of a folder."));
        return;
    }
    const quint64 request = begin(Pending::choice);
    threads_.runWithin<SubfolderListing::Outcome>(
        this, [path] { return checkFolder(path); },
        [this, request, path](std::optional<SubfolderListing::Outcome> outcome) { onChecked(request, path, outcome); });
}

void FolderChooserViewModel::cancel()
{
    begin(Pending::none);
    if (!std::exchange(finished_, true))
        emit finished();
}

QString FolderChooserViewModel::resolvePath(const QString& typed, const QString& base)
{
    QString path = typed.trimmed();
    if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
        path = QUrl(path).toLocalFile();
    else if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty() || path.contains(QChar::Null))
        return {};
    if (!path.startsWith(QLatin1Char('/'))) {
        if (base.isEmpty())
            return {};
        path = base + QLatin1Char('/') + path;
    }
    return QDir::cleanPath(path);
}

QString FolderChooserViewModel::parentOf(const QString& folder)
{
    return QDir::cleanPath(folder + QStringLiteral("/.."));
}

void FolderChooserViewModel::list(const QStringList& candidates)
{
    const quint64 request = begin(Pending::listing);
    pathEdited_ = false;
    threads_.runWithin<Listed>(
        this,
        [candidates, maxFolders = maxFolders_] {
            std::optional<Listed> firstFailure;
            for (const QString& candidate : candidates) {
                SubfolderListing listing = listSubfolders(candidate, maxFolders, maxEntriesRead);
                if (listing.outcome == SubfolderListing::Outcome::listed)
                    return Listed{candidate, std::move(listing)};
                if (!firstFailure)
                    firstFailure = Listed{candidate, std::move(listing)};
            }
            return *firstFailure;
        },
        [this, request](const std::optional<Listed>& answer) { onListed(request, answer); });
}

void FolderChooserViewModel::onListed(quint64 request, const std::optional<Listed>& answer)
{
    if (request != request_)
        return;
    setPending(Pending::none);
    if (!answer || answer->second.outcome != SubfolderListing::Outcome::listed) {
        setError(errorFor(answer ? std::optional(answer->second.outcome) : std::nullopt));
        return;
    }
    const auto& [folder, listing] = *answer;
    folder_ = folder;
    subfolders_.reset(folder, listing.names);
    if (listing.truncated)
        listNote_ = QStringLiteral("Showing only the first %1 folders found.")
                        .arg(QLocale().toString(listing.names.size()));
    else
        listNote_.clear();
    emit folderChanged();
    if (selectedRow_ != -1) {
        selectedRow_ = -1;
        emit selectedRowChanged();
    }
    if (!pathEdited_) {
        setPathText(folder_);
        pathEdited_ = false;
    }
    setError({});
}

void FolderChooserViewModel::onChecked(quint64 request, const QString& path,
                                       std::optional<SubfolderListing::Outcome> outcome)
{
    if (request != request_)
        return;
    setPending(Pending::none);
    if (outcome != SubfolderListing::Outcome::listed) {
        setError(errorFor(outcome));
        return;
    }
    if (std::exchange(finished_, true))
        return;
    emit folderChosen(path);
    emit finished();
}

quint64 FolderChooserViewModel::begin(Pending kind)
{
    setPending(kind);
    return ++request_;
}

void FolderChooserViewModel::setPending(Pending kind)
{
    const bool wasBusy = busy();
    pending_ = kind;
    if (busy() != wasBusy)
        emit busyChanged();
}

void FolderChooserViewModel::setError(const QString& error)
{
    if (error == errorString_)
        return;
    errorString_ = error;
    emit errorStringChanged();
}

QString FolderChooserViewModel::errorFor(std::optional<SubfolderListing::Outcome> outcome)
{
    if (!outcome)
        return QStringLiteral("That folder did not answer in time.");
    switch (*outcome) {
    case SubfolderListing::Outcome::missing:
        return QStringLiteral("There is no folder at that path.");
    case SubfolderListing::Outcome::notAFolder:
        return QStringLiteral("That path is a file, not a folder.");
    case SubfolderListing::Outcome::unreadable:
    case SubfolderListing::Outcome::listed:
        break;
    }
    return QStringLiteral("That folder cannot be opened.");
}

}  // namespace corvelle
