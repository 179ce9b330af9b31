/*
 * Moves focus up and down a two-column list in place of ImGui's own directional search, keeping
 * the column.
 */
#include "launcher/shell/page_shell.h"

#include <imgui_internal.h>

#include "launcher/shell/ui_focus.h"

namespace launcher {

bool PageShell::ListNavigation(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows) {
  ImGuiContext& g = *GImGui;
  if (!g.NavMoveSubmitted || (g.NavMoveDir != ImGuiDir_Up && g.NavMoveDir != ImGuiDir_Down))
    return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int column = rows[i].first == g.NavId ? 0 : rows[i].second == g.NavId ? 1 : -1;
    if (column < 0) continue;
    ImGui::NavMoveRequestCancel();
    ImGuiID target = 0;
    if (g.NavMoveDir == ImGuiDir_Up) {
      // From row 2, column 1, Up goes to rows[1].second; from row 0 both columns go to the header
      // item.
      target =
          i == 0 ? header_focus_item() : (column == 0 ? rows[i - 1].first : rows[i - 1].second);
    } else if (i + 1 < rows.size()) {
      target = column == 0 ? rows[i + 1].first : rows[i + 1].second;
    }
    // Down on the last row leaves 0, so the cancelled move keeps focus there.
    if (target != 0) RequestFocus(target, true);
    return true;
  }
  return false;
}

}  // namespace launcher
