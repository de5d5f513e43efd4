#pragma once
// Files and folders dropped on a control from a file manager. The handler runs from the event loop
// once the drop is over, so it may open modal dialogs without holding the program the drag came
// from.
#include <functional>
#include <string>
#include <vector>

class TDialog;

using FileDropFn = std::function<void(const std::vector<std::string>& paths)>;
using DropAllowedFn = std::function<bool()>;

// Control id of dialog takes drops of local files and folders while allowed() says so (a drag is
// refused, and shows it, otherwise). paths come in the order the drag holds them. false when there
// is no such control.
bool Accept_File_Drops(TDialog* dialog, int id, DropAllowedFn allowed, FileDropFn handler);

// The local paths a drag carries, in order; empty when it carries none.
class QMimeData;
std::vector<std::string> Dropped_Paths(const QMimeData* data);
