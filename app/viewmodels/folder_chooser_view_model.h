// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"
#include "services/files/subfolder_listing.h"
#include "viewmodels/subfolder_list_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace corvelle {

// What the folder chooser shows and what its controls mean: the folder
// being looked at with its sub-folders, the path typed or picked, and the
// choice of an existing folder. Every look at a path (a listing, the check
// of the chosen folder) runs on FileSystemThreads with a time limit; the
// latest request alone is answered, and `busy` shows one on its way.
class FolderChooserViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the folder chooser")
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    // Says when the list shows only some of the sub-folders.
    Q_PROPERTY(QString listNote READ listNote NOTIFY folderChanged)
    Q_PROPERTY(corvelle::SubfolderListModel* subfolders READ subfolders CONSTANT)
    Q_PROPERTY(QString pathText READ pathText WRITE setPathText NOTIFY pathTextChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // Beyond these a folder shows only the first sub-folders found.
    static constexpr int maxFolders = 5000;
    static constexpr int maxEntriesRead = 100000;

    explicit FolderChooserViewModel(std::chrono::milliseconds timeLimit = std::chrono::seconds(5),
                                    int maxFolders = FolderChooserViewModel::maxFolders,
                                    QObject* parent = nullptr);
    ~FolderChooserViewModel() override;

    QString folder() const { return folder_; }
    bool canGoUp() const { return !folder_.isEmpty() && folder_ != QStringLiteral("/"); }
    QString listNote() const { return listNote_; }
    SubfolderListModel* subfolders() { return &subfolders_; }
    QString pathText() const { return pathText_; }
    void setPathText(const QString& text);
    int selectedRow() const { return selectedRow_; }
    bool busy() const { return pending_ != Pending::none; }
    QString errorString() const { return errorString_; }

    // Opens in `folder`; one that cannot be listed gives way to the home
    // folder, then to the root.
    void start(const QString& folder);

    // Enter in the path field: opens the folder typed.
    Q_INVOKABLE void openTypedPath();
    // A double-click, or Enter, on a sub-folder.
    Q_INVOKABLE void openRow(int row);
    Q_INVOKABLE void goUp();
    // A sub-folder picked (-1: none): the path field shows it, to be chosen.
    Q_INVOKABLE void selectRow(int row);
    // Up and Down in the list: the row `delta` rows on, kept within the list.
    Q_INVOKABLE void moveSelection(int delta);
    // Chooses the folder in the path field once it is known to be a folder.
    Q_INVOKABLE void choose();
    Q_INVOKABLE void cancel();

    // The absolute, clean path `typed` names, read from `base` when
    // relative; empty when it names none. Pasted paths keep no surrounding
    // blanks; `~` is the home folder, and a file: address its path.
    static QString resolvePath(const QString& typed, const QString& base);
    static QString parentOf(const QString& folder);

signals:
    void folderChanged();
    void pathTextChanged();
    void selectedRowChanged();
    void busyChanged();
    void errorStringChanged();
    // At most once: the folder chosen, then finished.
    void folderChosen(const QString& path);
    // The chooser is done with, by a choice or a cancel.
    void finished();

private:
    enum class Pending { none, listing, choice };

    void list(const QStringList& candidates);
    void onListed(quint64 request, const std::optional<std::pair<QString, SubfolderListing>>& answer);
    void onChecked(quint64 request, const QString& path, std::optional<SubfolderListing::Outcome> outcome);
    // Starts request number `request_ + 1`, superseding any on its way.
    quint64 begin(Pending kind);
    void setPending(Pending kind);
    void setError(const QString& error);
    static QString errorFor(std::optional<SubfolderListing::Outcome> outcome);

    const int maxFolders_;
    FileSystemThreads threads_;
    SubfolderListModel subfolders_;
    QString folder_;
    QString listNote_;
    QString pathText_;
    // Whether the path field was typed into since the last listing began:
    // its answer then leaves the field alone.
    bool pathEdited_ = false;
    int selectedRow_ = -1;
    Pending pending_ = Pending::none;
    quint64 request_ = 0;
    QString errorString_;
    bool finished_ = false;
};

}  // namespace corvelle
