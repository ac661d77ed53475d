#pragma once

#include "models/cm/cm_file_model.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QStackedLayout;

namespace app {

// The rows of one connection's file log, oldest first.
class CmFileLogRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LogRole = Qt::UserRole + 1 };
    explicit CmFileLogRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void show(CmFileLogList* list);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QPointer<CmFileLogList> list_;
    int shown_ = 0;
};

// One card per row: the action's icon and word, the path, the total, and for
// a transfer under way its speed and progress, else its state.
class CmFileLogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CmFileLogDelegate(Translate translate, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), translate_(std::move(translate))
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The texts a row shows, in order; what the painter draws besides is its icon.
    QStringList texts(const CmFileLog& log) const;

private:
    int iconColumnWidth(const QFontMetrics& fm) const;

    Translate translate_;
};

// The file-log side page of the connection-manager window: the selected
// client's rows, or "No transfers in progress".
class CmFileLogPage : public QWidget {
    Q_OBJECT
public:
    CmFileLogPage(CmFileModel& model, Translate translate, QWidget* parent = nullptr);
    QListView* list() const { return list_; }
    QLabel* emptyText() const { return empty_; }

private:
    void follow();

    QPointer<CmFileModel> model_;
    CmFileLogRows* rows_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* emptyBox_ = nullptr; // the picture over the text
    QLabel* empty_ = nullptr;
    QStackedLayout* stack_ = nullptr;
};

} // namespace app
