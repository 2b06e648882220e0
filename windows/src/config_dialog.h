#pragma once

// The settings dialog: one row per option of the option table, filled with the saved values,
// checked when the user confirms. It shows and edits; saving what it returns is the caller's.
//
//   auto saved = load_options("Orlet", option_table());
//   auto shown = show_settings_dialog("Orlet", kVersionText, kMakerNotice, option_table(), saved);
//   if (!shown) log "Cannot show settings dialog: {}" with shown.error();
//   else if (*shown) save_options("Orlet", option_table(), **shown);
//
// Everything runs on the process's main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rgb.h"
#include "platform/dialog/events.h"
#include "platform/dialog/toolkit.h"
#include "platform/dialog/window.h"
#include "settings.h"

namespace pendravel::windows {

// What the dialog's footer shows.
inline constexpr std::string_view kVersionText = "2.9.0-7";
inline constexpr std::string_view kMakerNotice = "\u00a9 Pendravel developers";

// The dialog's record, shared by the code that builds it and its event handler.
struct SettingsDialog {
  struct BooleanRow {
    std::string id;
    platform::dialog::ControlId check_box;
  };
  struct ColorRow {
    platform::dialog::ControlId label;
    platform::dialog::ControlId field;
    platform::dialog::ControlId choose;
    platform::dialog::ControlId reset;  // "Default"
    std::string id;
    Rgb default_color;
  };
  struct NumberRow {
    platform::dialog::ControlId label;
    platform::dialog::ControlId field;
    std::string id;
    std::int32_t min;
    std::int32_t max;
  };

  std::unique_ptr<platform::dialog::Window> window;
  std::vector<BooleanRow> boolean_rows;
  std::vector<ColorRow> color_rows;
  std::vector<NumberRow> number_rows;
  platform::dialog::ControlId ok = 0;
  platform::dialog::ControlId cancel = 0;
  platform::dialog::ControlId version_label = 0;
  platform::dialog::ControlId maker_label = 0;
  platform::dialog::ColorChooserState chooser;  // black, and 16 black custom colours, at first
  std::optional<SettingsMap> result;            // filled by a confirmation that succeeds
};

// Shows the dialog over the saved values (a map from load_options; the table's defaults stand in
// for what is missing) and runs it until the user confirms or cancels. Gives the accepted values
// (a value for every Boolean and Number option, and for each colour that differs from its
// default), none when the user cancelled or closed the window, or an error: the toolkit cannot
// be set up ("Cannot open the X display ':0'"), "Failed to create font", or a window or control
// that cannot be made.
[[nodiscard]] Result<std::optional<SettingsMap>> show_settings_dialog(
    std::string_view product, std::string_view version, std::string_view notice,
    std::span<const OptionSpec> table, const SettingsMap& saved);

// The one handler of the window and its controls.
void on_dialog_event(SettingsDialog& dialog, const platform::dialog::DialogEvent& event);

// The confirmation: reads every row, colour rows before number rows; the first invalid field is
// reported in a message box and gets the focus, and the dialog stays open. All valid: the values
// go into the result slot and the loop stops.
void accept_dialog_values(SettingsDialog& dialog);

}  // namespace pendravel::windows
