#pragma once

#include "models/files/file_records.h"
#include "models/peers/timeout_string_buffer.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace engine {
class Engine;
}

namespace app {

class FFI;
class FileController;

// The listing of one pane as a table: name, modified, size; folders first
// as the controller sorts them. Names are plain text.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileListModel(FileController& controller, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    EntryPtr entryAt(int row) const;
    // The entries listed, row by row.
    const QList<EntryPtr>& rows() const { return rows_; }
    // Only the entries whose name holds `text` (case-sensitive) are rows;
    // empty lists them all.
    void setFilter(const QString& text);
    // "YYYY-MM-DD HH:MM:SS" in local time.
    static QString formatModified(const Entry& entry);
    // The folder, file or drive picture in front of a name.
    static QIcon iconOf(const Entry& entry);

private:
    void relist();

    FileController& controller_;
    QString filter_;
    QList<EntryPtr> rows_;
};

// What the location bar shows: the breadcrumb, the editable path or the
// search field.
enum class LocationStatus { bread, pathLocation, fileSearchBar };

// One pane: the side's header, the navigation and tool rows, and the list.
class FileManagerView : public QWidget {
    Q_OBJECT
public:
    FileManagerView(FileController& controller, FFI& session, engine::Engine& engine, QWidget* parent = nullptr);

    QTableView* list() const { return list_; }
    FileListModel* listModel() const { return model_; }
    LocationStatus locationStatus() const { return status_; }
    // The texts of the breadcrumb's crumbs, first to last.
    QStringList crumbTexts() const;

    // The three column widths as held, and the least width.
    QList<double> columnWidths() const { return {nameWidth_, modifiedWidth_, sizeWidth_}; }
    double minColumnWidth() const { return minWidth_; }
    QWidget* divider(int i) const { return dividers_[i]; }
    // The entry whose context menu is open; its row has a blue border.
    EntryPtr rightClickedEntry() const { return rightClicked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadPlatform();
    void rebuildLocation();
    void rebuildCrumbs();
    void setStatus(LocationStatus status);
    void paintSearchButton();
    void onSearchText(const QString& text);
    void openLocationMenu();
    void openMoreMenu();
    void scrollCrumbsToEnd();
    void syncSelection();
    void onRowClicked(int row, Qt::KeyboardModifiers modifiers);
    void openRow(int row);
    void onSearch(const QString& prefix);
    void onNext(const QString& prefix);
    void jumpToEntry(const EntryPtr& entry);
    void handleColumnProportions();
    void onDrag(double& left, double& right, double dx);
    void applyColumnWidths();
    void placeDividers();

    FileController& controller_;
    QPointer<FFI> session_;
    engine::Engine& engine_;
    FileListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QStackedWidget* locationStack_ = nullptr;
    QWidget* breadRow_ = nullptr;
    QScrollArea* crumbScroll_ = nullptr;
    QWidget* crumbs_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    LocationStatus status_ = LocationStatus::bread;
    QLabel* platform_ = nullptr;
    QWidget* platformWait_ = nullptr;
    TimeoutStringBuffer typeAhead_;
    // The name, modified and size widths and the least any may shrink to,
    // scaled with the window; the size column shows the rest of the row.
    double nameWidth_ = 0;
    double modifiedWidth_ = 0;
    double sizeWidth_ = 0;
    double minWidth_ = 0;
    double lastWindowWidth_ = 0;
    QWidget* dividers_[2] = {};
    EntryPtr rightClicked_;
    // The window whose width the columns follow.
    QPointer<QWidget> watchedWindow_;
};

} // namespace app
