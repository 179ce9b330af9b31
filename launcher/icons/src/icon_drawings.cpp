// The 43 line icons.  Each is drawn on a 24 x 24 grid for a 2-unit round
// stroke: lines keep 1.5 units from the edge so that strokes up to 3 units
// stay inside, optical centres sit on (12, 12), and closed outlines are
// single paths so that a filled icon is a clean silhouette.  Dots are
// zero-length lines: their round caps make them exactly a stroke wide.

#include <array>

#include "launcher/shell/icons.h"

namespace launcher {

namespace {

// Turns an icon number into its name and its SVG elements through one table built at compile time.
// IconElements and IconName both go through FindDrawing, which takes the number minus one as the
// row index and does not search. That works only while the rows follow the numbering of Icon, so
// two static assertions check the row count and the order. An unknown number yields an empty view;
// the views point at string literals, so they stay valid for the whole run.
struct IconDrawing {
  // Repeats the number that the row's position already gives. Lookups do not read it; it is there
  // for NumberedInOrder to compare.
  Icon icon;
  // In each row this is the enumerator without its leading k. The compile-time checks compare
  // numbers only, so a misspelt name still builds.
  const char* name;
  // Bare elements with no svg root and no stroke or fill attribute, so whoever embeds them has to
  // supply the 24-unit view box and the stroke style.
  const char* elements;
};

// Long paths are split over adjacent literals that the compiler joins, so a space before a closing
// quote belongs to the path: without it, Play's L9.1 and 4.3 would join as 9.14.3 and be read as
// 9.14 and .3. Undo and Redo mirror each other by mapping x to 24 - x and flipping the arc's sweep
// flag: Redo starts at 19.7 with flag 1, Undo at 4.3 with flag 0. Guitar is drawn upright and its
// group tilts it 40 degrees about the centre.
constexpr IconDrawing kIconDrawings[] = {
    {Icon::kPlay, "Play",
     "<path d='M7.5 5.2v13.6c0 .8.9 1.3 1.6.9l10.6-6.8c.6-.4.6-1.3 0-1.7L9.1 "
     "4.3c-.7-.4-1.6.1-1.6.9z'/>"},
    {Icon::kTrophy, "Trophy",
     "<path d='M7 3.5h10v5.8a5 5 0 0 1-10 0z'/>"
     "<path d='M7 5.5H4.5v1.8a3.6 3.6 0 0 0 3.2 3.6'/>"
     "<path d='M17 5.5h2.5v1.8a3.6 3.6 0 0 1-3.2 3.6'/>"
     "<path d='M12 14.3v3.2'/>"
     "<path d='M8.5 20.5c0-1.7 1.3-3 3-3h1c1.7 0 3 1.3 3 3z'/>"},
    {Icon::kGamepad, "Gamepad",
     "<path d='M7.2 6.5h9.6a4.4 4.4 0 0 1 4.3 3.5l.9 4.6a2.5 2.5 0 0 1-4.2 2.3l-2.1-2.1H8.3l-2.1 "
     "2.1a2.5 2.5 0 0 1-4.2-2.3l.9-4.6a4.4 4.4 0 0 1 4.3-3.5z'/>"
     "<path d='M7.5 9v3.6M5.7 10.8h3.6'/>"
     "<path d='M15.4 11.8h.01'/><path d='M17.9 9.6h.01'/>"},
    {Icon::kSliders, "Sliders",
     "<path d='M3 6h3.5M10.5 6H21M3 12h10M17 12h4M3 18h5.5M12.5 18H21'/>"
     "<circle cx='8.5' cy='6' r='2'/><circle cx='15' cy='12' r='2'/>"
     "<circle cx='10.5' cy='18' r='2'/>"},
    {Icon::kRedo, "Redo",
     "<path d='M19.7 14.1A8 8 0 1 1 17.7 6.3'/><path d='M17.7 2.8v3.5h-3.5'/>"},
    {Icon::kUndo, "Undo", "<path d='M4.3 14.1A8 8 0 1 0 6.3 6.3'/><path d='M6.3 2.8v3.5h3.5'/>"},
    {Icon::kHeart, "Heart",
     "<path d='M12 20.2S3 15.1 3 9.1c0-2.8 2.1-4.8 4.7-4.8 1.9 0 3.5 1.1 4.3 2.7.8-1.6 2.4-2.7 "
     "4.3-2.7 2.6 0 4.7 2 4.7 4.8 0 6-9 11.1-9 11.1z'/>"},
    {Icon::kBadge, "Badge",
     "<path d='M12 2.8l7.5 2.8v5.6c0 4.8-3.2 8.4-7.5 10-4.3-1.6-7.5-5.2-7.5-10V5.6z'/>"
     "<path d='M12 7.3l1.09 2.8 3 .17-2.33 1.9.77 2.91L12 13.45l-2.53 1.63.77-2.91-2.33-1.9 "
     "3-.17z'/>"},
    {Icon::kCheck, "Check", "<path d='M4.5 12.8l4.8 4.7L19.5 6.8'/>"},
    {Icon::kArrowRight, "ArrowRight", "<path d='M4 12h16M14 6l6 6-6 6'/>"},
    {Icon::kArrowLeft, "ArrowLeft", "<path d='M20 12H4M10 6l-6 6 6 6'/>"},
    {Icon::kArrowUp, "ArrowUp", "<path d='M12 20V4M6 10l6-6 6 6'/>"},
    {Icon::kArrowDown, "ArrowDown", "<path d='M12 4v16M6 14l6 6 6-6'/>"},
    {Icon::kChevronDown, "ChevronDown", "<path d='M6 9l6 6 6-6'/>"},
    {Icon::kLock, "Lock",
     "<rect x='4.5' y='10.5' width='15' height='10.5' rx='2.5'/>"
     "<path d='M8 10.5V7.5a4 4 0 0 1 8 0v3'/><path d='M12 14.6v2.3'/>"},
    {Icon::kLogOut, "LogOut",
     "<path d='M10 3.5H6.5a2.5 2.5 0 0 0-2.5 2.5v12a2.5 2.5 0 0 0 2.5 2.5H10'/>"
     "<path d='M9.5 12h11M16.5 8l4 4-4 4'/>"},
    {Icon::kDisc, "Disc",
     "<circle cx='12' cy='12' r='9'/><circle cx='12' cy='12' r='2.2'/>"
     "<path d='M7.2 12a4.8 4.8 0 0 1 4.8-4.8'/>"},
    {Icon::kFolder, "Folder",
     "<path d='M3 7a2 2 0 0 1 2-2h4.2l2.2 2.5H19a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 "
     "1-2-2z'/><path d='M3 10.5h18'/>"},
    {Icon::kDrive, "Drive",
     "<path d='M4 14l1.9-7.9A2.5 2.5 0 0 1 8.3 4.5h7.4a2.5 2.5 0 0 1 2.4 1.6L20 14'/>"
     "<rect x='3' y='14' width='18' height='6.5' rx='2'/>"
     "<path d='M17 17.25h.01'/><path d='M6.5 17.25h5'/>"},
    {Icon::kUpload, "Upload",
     "<path d='M4 14.5V18a2.5 2.5 0 0 0 2.5 2.5h11A2.5 2.5 0 0 0 20 18v-3.5'/>"
     "<path d='M12 15.5V3.5M7.5 8L12 3.5 16.5 8'/>"},
    {Icon::kAlert, "Alert",
     "<circle cx='12' cy='12' r='9'/><path d='M12 7.2v5.8'/>"
     "<path d='M12 16.6h.01'/>"},
    {Icon::kMouse, "Mouse",
     "<rect x='6' y='3' width='12' height='18' rx='6'/><path d='M12 6.8v3.4'/>"},
    {Icon::kKeyboard, "Keyboard",
     "<rect x='2' y='6' width='20' height='12' rx='2.5'/>"
     "<path d='M6 10.2h.01'/><path d='M9.33 10.2h.01'/>"
     "<path d='M12.67 10.2h.01'/><path d='M16 10.2h.01'/>"
     "<path d='M18 13.8h.01'/><path d='M6 13.8h.01'/>"
     "<path d='M9 13.8h6'/>"},
    {Icon::kCross, "Cross", "<path d='M6.5 6.5l11 11M17.5 6.5l-11 11'/>"},
    {Icon::kCircle, "Circle", "<circle cx='12' cy='12' r='7.5'/>"},
    {Icon::kSquare, "Square", "<rect x='5' y='5' width='14' height='14' rx='1.5'/>"},
    {Icon::kTriangle, "Triangle", "<path d='M12 4.6l8.3 14.4H3.7z'/>"},
    {Icon::kPackage, "Package",
     "<path d='M12 2.8l8.5 4.6v9.2L12 21.2l-8.5-4.6V7.4z'/>"
     "<path d='M3.5 7.4L12 12l8.5-4.6M12 12v9.2M7.75 5.1l8.5 4.6'/>"},
    {Icon::kTrash, "Trash",
     "<path d='M3.5 6.5h17'/><path d='M9 6.5V4.5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2'/>"
     "<path d='M5.8 6.5l.9 12.7a2 2 0 0 0 2 1.8h6.6a2 2 0 0 0 2-1.8l.9-12.7'/>"
     "<path d='M10 10.5v6.5M14 10.5v6.5'/>"},
    {Icon::kGuitar, "Guitar",
     "<g transform='rotate(40 12 12)'>"
     "<path d='M10.9 1.6h2.2l.3 3.4h-2.8z'/>"
     "<path d='M12 5v7.4'/>"
     "<path d='M10.6 11.6c-.4-.9-1.6-1.2-2.3-.4-.6.7-.3 1.9.3 2.9-1.1.8-1.8 2.1-1.8 3.6 0 2.6 2.3 "
     "4.6 5.2 4.6s5.2-2 5.2-4.6c0-1.5-.7-2.8-1.8-3.6.6-1 .9-2.2.3-2.9-.7-.8-1.9-.5-2.3.4z'/>"
     "<path d='M10.2 15.6h3.6M10.6 18.4h2.8'/>"
     "</g>"},
    {Icon::kDrumKit, "DrumKit",
     "<ellipse cx='12' cy='13' rx='8.5' ry='2.8'/>"
     "<path d='M3.5 13v5.3c0 1.6 3.8 2.9 8.5 2.9s8.5-1.3 8.5-2.9V13'/>"
     "<path d='M7.5 15.5v5M16.5 15.5v5M12 15.8v5.4'/>"
     "<path d='M5.5 3l8 7M18.5 3l-8 7'/>"},
    {Icon::kCamera, "Camera",
     "<path d='M3 9a2.5 2.5 0 0 1 2.5-2.5h2l1.5-2.5h6l1.5 2.5h2A2.5 2.5 0 0 1 21 9v8.5a2.5 "
     "2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z'/>"
     "<circle cx='12' cy='13.2' r='3.6'/>"},
    {Icon::kClose, "Close", "<path d='M5 5l14 14M19 5L5 19'/>"},
    {Icon::kChevronUp, "ChevronUp", "<path d='M6 15l6-6 6 6'/>"},
    {Icon::kPencil, "Pencil",
     "<path d='M4 20l1.1-4.4L15.6 5.1a2.3 2.3 0 0 1 3.3 0 2.3 2.3 0 0 1 0 3.3L8.4 18.9z'/>"
     "<path d='M13.6 7.1l3.3 3.3'/>"},
    {Icon::kPin, "Pin",
     "<path d='M10 3.5h4v5.3l3.2 3.4a.8.8 0 0 1-.6 1.3H7.4a.8.8 0 0 1-.6-1.3L10 8.8z'/>"
     "<path d='M8.5 3.5h7M12 13.5v7'/>"},
    {Icon::kInfo, "Info",
     "<circle cx='12' cy='12' r='9'/><path d='M12 11v5.8'/>"
     "<path d='M12 7.6h.01'/>"},
    {Icon::kPlus, "Plus", "<path d='M12 5v14M5 12h14'/>"},
    {Icon::kClock, "Clock", "<circle cx='12' cy='12' r='9'/><path d='M12 7v5l3.4 2.2'/>"},
    {Icon::kFlame, "Flame",
     "<path d='M12 21.5c-3.9 0-6.5-2.6-6.5-6.2 0-3.9 3.1-5.8 3.8-9.6.1-.7.8-1 1.3-.6 3.3 2.6 "
     "4.3 5.7 4 7.5 1-.3 1.6-1.2 1.8-2.1.1-.5.8-.7 1.1-.3 1 1.4 1 3.4 1 5.1 0 3.6-2.6 6.2-6.5 "
     "6.2z'/>"
     "<path d='M12 18.6c-1.3 0-2.2-.9-2.2-2.1 0-1.5 1.3-2.3 2.2-3.7.9 1.4 2.2 2.2 2.2 3.7 0 "
     "1.2-.9 2.1-2.2 2.1z'/>"},
    {Icon::kChevronRight, "ChevronRight", "<path d='M9 6l6 6-6 6'/>"},
    {Icon::kChevronLeft, "ChevronLeft", "<path d='M15 6l-6 6 6 6'/>"},
    {Icon::kMicrophone, "Microphone",
     "<rect x='9' y='2.5' width='6' height='11.5' rx='3'/>"
     "<path d='M5.5 10.5a6.5 6.5 0 0 0 13 0'/><path d='M12 17v4M8.5 21h7'/>"},
};

// FindDrawing bounds the number by kIconCount, not by the size of the table, so with a row too few
// the last icon would index past the end.
static_assert(std::size(kIconDrawings) == kIconCount);

// Being constexpr, it can run inside a static assertion, so a misplaced row stops the build
// instead of showing the wrong picture at run time.
constexpr bool NumberedInOrder() {
  for (size_t i = 0; i < std::size(kIconDrawings); ++i) {
    // Numbers start at 1 while rows start at 0. If Play and Trophy traded places, row 0 would hold
    // number 2 where 1 is expected, and the check would fail at once.
    if (static_cast<int>(kIconDrawings[i].icon) != static_cast<int>(i) + 1) return false;
  }
  return true;
}
// Together with the row count above, this gives each number from 1 to kIconCount exactly one row,
// with no gap and no duplicate.
static_assert(NumberedInOrder(), "one row per icon, by number");

// The result points into the static table, so callers do not free it, but they must test it for
// null.
const IconDrawing* FindDrawing(Icon icon) {
  const int number = static_cast<int>(icon);
  // An enum can hold a value that has no enumerator, for instance after a cast from an integer.
  // Zero and kIconCount + 1 are refused here, while kIconCount itself is the last row.
  if (number < 1 || number > kIconCount) return nullptr;
  return &kIconDrawings[number - 1];
}

}  // namespace

std::string_view IconElements(Icon icon) {
  const IconDrawing* drawing = FindDrawing(icon);
  // A string_view must not be built from a null character pointer, so a miss becomes a default
  // view of length zero.
  return drawing != nullptr ? drawing->elements : std::string_view();
}

// Handles a miss as IconElements does. No row has an empty name, so an empty result means that the
// number has no row.
std::string_view IconName(Icon icon) {
  const IconDrawing* drawing = FindDrawing(icon);
  return drawing != nullptr ? drawing->name : std::string_view();
}

}  // namespace launcher
