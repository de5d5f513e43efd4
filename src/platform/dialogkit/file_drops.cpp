/*
 * Lets a dialog control take local files dragged onto it. Accept_File_Drops puts an event filter
 * on the widget that receives the drag; the filter answers each drag event through Wanted and, on
 * a drop, passes the paths to the handler from a later turn of the event loop.
 */
#include "platform/dialogkit/file_drops.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "platform/dialogkit/dialog.h"

namespace {
class DropFilter final : public QObject {
public:
  DropFilter(QObject* parent, DropAllowedFn allowed, FileDropFn handler)
      : QObject(parent), allowed_(std::move(allowed)), handler_(std::move(handler)) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // Drag enter and drag move events both derive from QDropEvent, so one cast serves the two
        // cases.
        auto* drag = static_cast<QDropEvent*>(event);
        if (Wanted(drag->mimeData())) drag->acceptProposedAction();
        else drag->ignore();
        // Returning true keeps the event from the widget's own drag handling, which could
        // otherwise change the answer.
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Asked again at the drop, because allowed_ may answer differently than it did during the
        // last move.
        if (!Wanted(drop->mimeData())) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        // The paths are copied out now, since the mime data belongs to the drag and may be gone
        // when the timer fires.
        const std::vector<std::string> paths = Dropped_Paths(drop->mimeData());
        QPointer<DropFilter> self(this);
        QTimer::singleShot(0, this, [self, paths] {
          if (self) self->handler_(paths);
        });
        return true;
      }
      default: return QObject::eventFilter(watched, event);
    }
  }

private:
  bool Wanted(const QMimeData* data) const { return (!allowed_ || allowed_()) && !Dropped_Paths(data).empty(); }

  DropAllowedFn allowed_;
  FileDropFn handler_;
};
}  // namespace

std::vector<std::string> Dropped_Paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toUtf8().toStdString());
  return paths;
}

bool Accept_File_Drops(TDialog* dialog, int id, DropAllowedFn allowed, FileDropFn handler) {
  QWidget* control = dialog ? dialog->Control(id) : nullptr;
  if (!control) return false;
  // A list takes drag events on its viewport.
  QWidget* target = control;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) target = area->viewport();
  control->setAcceptDrops(true);
  target->setAcceptDrops(true);
  // The filter is a child of the control, even when it watches the viewport, so it is deleted with
  // the control and a pending drop is then dropped too.
  target->installEventFilter(new DropFilter(control, std::move(allowed), std::move(handler)));
  return true;
}
