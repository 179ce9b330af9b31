// The settings pages (Video, Graphics and Game): the category buttons, the
// list of rows built anew every frame from the options, and the description
// panel of the current row.  A frame that changed a value switches the
// launcher's language when it has to and saves the options file before it
// ends.  The page keeps the current row of each category and the items
// focus moves between its two columns.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/page_shell.h"

namespace launcher {

class SettingsPage {
 public:
  // Draws the page the shell shows (one of the three) in `area`.
  void Draw(PageShell& shell, const ImRect& area);

  // What the page's parts share in one frame.
  struct Frame;

 private:
  void CategoryColumn(PageShell& shell, Frame& frame);
  void Rows(PageShell& shell, Frame& frame);
  void DrawRow(PageShell& shell, Frame& frame, size_t index, float& y);

  // The current rows (Game, Video, Graphics) and the items focus moves
  // between the two columns.
  std::array<int32_t, 3> current_rows_ = {0, 0, 0};
  ImGuiID category_item_ = 0;
  ImGuiID row_item_ = 0;
};

}  // namespace launcher
