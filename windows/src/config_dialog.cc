/*
 * Builds the settings dialog from the option table, runs it and turns its fields into a settings
 * map. show_settings_dialog creates the toolkit, font and window, then add_rows and add_footer
 * place the controls from top to bottom, keeping every control id in the shared SettingsDialog
 * record. The window is then resized to the height they report, and the window's run loop starts.
 * on_dialog_event routes keys, button clicks and close requests. Only accept_dialog_values fills
 * dialog.result before stopping the loop, so every other way out returns no values.
 */
#include "config_dialog.h"

#include <fmt/format.h>

#include <variant>

#include "base/unicode.h"

namespace pendravel::windows {
namespace {

using platform::dialog::ButtonClicked;
using platform::dialog::CheckState;
using platform::dialog::CloseRequested;
using platform::dialog::ControlId;
using platform::dialog::DialogEvent;
using platform::dialog::Key;
using platform::dialog::KeyPressed;
using platform::dialog::MessageIcon;
using platform::dialog::Rect;
using platform::dialog::Size;
using platform::dialog::Toolkit;
using platform::dialog::Window;
using platform::dialog::WindowAttributes;

// Layout in units of 1/96 inch.
constexpr int kClientWidth = 380;
// The window is created and centred with this height before the rows exist; set_client_size later
// replaces it with the measured height.
constexpr int kFirstClientHeight = 300;
constexpr int kMargin = 24;
// The client width less both margins: 380 - 2 * 24 = 332.
constexpr int kRowWidth = 332;
constexpr int kFieldWidth = 100;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kFontHeight = 12;

// The rows of the table in their order, each put into the record.
Result<int> add_rows(SettingsDialog& dialog, std::span<const OptionSpec> table,
                     const SettingsMap& saved) {
  Window& window = *dialog.window;
  // y is the top of the next row. A Boolean row takes 24 (a 17-high box and a gap). A colour or
  // number row takes 49: a 15-high label at y, then a 23-high field at y + 19 that ends at y + 42.
  // For one Boolean, four colour and one Number option, y goes 24, 48, 244, 293.
  int y = kMargin;
  for (const OptionSpec& option : table) {
    std::string id(option.id);
    // An option kind that matches none of the three branches gets no row and takes no height.
    if (const auto* kind = std::get_if<OptionKind::Boolean>(&option.kind.kind)) {
      // A value missing from the saved map shows the table's default.
      bool ticked = get_bool(saved, id).value_or(kind->default_value);
      ControlId box =
          PENDRAVEL_TRY(window.add_check_box(option.label, Rect{kMargin, y, kRowWidth, 17},
                                             ticked ? CheckState::Ticked : CheckState::Unticked));
      dialog.boolean_rows.push_back({id, box});
      y += 24;
    } else if (const auto* kind = std::get_if<OptionKind::Color>(&option.kind.kind)) {
      Rgb shown = get_color(saved, id).value_or(kind->default_value);
      SettingsDialog::ColorRow row;
      row.label = PENDRAVEL_TRY(
          window.add_label(fmt::format("{}:", option.label), Rect{kMargin, y, kRowWidth, 15}));
      row.field = PENDRAVEL_TRY(window.add_text_field(
          format_color(shown), Rect{kMargin, y + 19, kFieldWidth, kButtonHeight}));
      // Each button starts 7 past the control before it: 24 + 100 + 7 = 131, then 131 + 75 + 7 =
      // 213.
      row.choose = PENDRAVEL_TRY(
          window.add_button("Choose...", Rect{131, y + 19, kButtonWidth, kButtonHeight}));
      row.reset = PENDRAVEL_TRY(
          window.add_button("Default", Rect{213, y + 19, kButtonWidth, kButtonHeight}));
      // The option id and the default are kept with the row so that the confirmation can key the
      // map and spot unchanged colours.
      row.id = id;
      row.default_color = kind->default_value;
      dialog.color_rows.push_back(std::move(row));
      y += 49;
    } else if (const auto* kind = std::get_if<OptionKind::Number>(&option.kind.kind)) {
      std::int32_t shown = get_number(saved, id).value_or(kind->default_value);
      SettingsDialog::NumberRow row;
      row.label = PENDRAVEL_TRY(
          window.add_label(fmt::format("{} ({} to {}):", option.label, kind->min, kind->max),
                           Rect{kMargin, y, kRowWidth, 15}));
      row.field = PENDRAVEL_TRY(window.add_text_field(
          fmt::format("{}", shown), Rect{kMargin, y + 19, kFieldWidth, kButtonHeight}));
      row.id = id;
      row.min = kind->min;
      row.max = kind->max;
      dialog.number_rows.push_back(std::move(row));
      y += 49;
    }
  }
  // The top of the footer, which is the bottom of the last row.
  return y;
}

// The footer under the rows; gives the height of the whole client area.
Result<int> add_footer(SettingsDialog& dialog, int y, std::string_view version,
                       std::string_view notice) {
  Window& window = *dialog.window;
  dialog.version_label = PENDRAVEL_TRY(
      window.add_label(fmt::format("Version {}", version), Rect{kMargin, y + 24, 168, 15}));
  dialog.maker_label = PENDRAVEL_TRY(window.add_label(notice, Rect{kMargin, y + 39, 168, 15}));
  dialog.ok =
      PENDRAVEL_TRY(window.add_button("OK", Rect{199, y + 24, kButtonWidth, kButtonHeight}));
  dialog.cancel =
      PENDRAVEL_TRY(window.add_button("Cancel", Rect{281, y + 24, kButtonWidth, kButtonHeight}));
  // The notice ends at y + 54, and the margin of 24 is added below it: y + 78.
  return y + 78;
}

// Reports an invalid field and sends the user back to it.
void reject(SettingsDialog& dialog, ControlId label, ControlId field, std::string_view text) {
  Window& window = *dialog.window;
  // The message box is titled with the row's label text, so it names the field that failed.
  window.message_box(window.text(label), text, MessageIcon::Error);
  window.focus(field);
}

}  // namespace

void accept_dialog_values(SettingsDialog& dialog) {
  Window& window = *dialog.window;
  SettingsMap values;
  // A Boolean row always gives an entry, whether it is ticked or not.
  for (const auto& row : dialog.boolean_rows) {
    insert_setting(values, row.id,
                   SettingValue::boolean(window.check_state(row.check_box) == CheckState::Ticked));
  }
  for (const auto& row : dialog.color_rows) {
    std::string text = window.text(row.field);
    if (trim_white_space(text).empty()) continue;  // left to its default
    std::optional<Rgb> color = parse_color(text);
    if (!color) {
      // Returning leaves dialog.result unset and the loop running, so the user can correct the
      // field.
      reject(dialog, row.label, row.field, "Enter the color as #rrggbb, for example #202020.");
      return;
    }
    // A colour equal to its default is left out, like a blank field, so the map holds only changed
    // colours.
    if (*color != row.default_color) insert_setting(values, row.id, SettingValue::color(*color));
  }
  for (const auto& row : dialog.number_rows) {
    // The default plays no part in reading the number.
    OptionKind kind{OptionKind::Number{row.min, row.min, row.max}};
    // A field that cannot be read or lies outside min..max fails here and is reported with the
    // row's range.
    std::optional<SettingValue> number = parse_setting_value(kind, window.text(row.field));
    if (!number) {
      reject(dialog, row.label, row.field,
             fmt::format("Enter a whole number from {} to {}.", row.min, row.max));
      return;
    }
    insert_setting(values, row.id, *number);
  }
  // The result is set before the loop stops, so that show_settings_dialog returns these values.
  dialog.result = std::move(values);
  window.stop();
}

void on_dialog_event(SettingsDialog& dialog, const DialogEvent& event) {
  Window& window = *dialog.window;
  if (const auto* key = std::get_if<KeyPressed>(&event)) {
    // Enter confirms; any other key reported to the handler closes the dialog the way Cancel does.
    if (key->key == Key::Enter) {
      accept_dialog_values(dialog);
    } else {
      window.stop();
    }
  } else if (const auto* click = std::get_if<ButtonClicked>(&event)) {
    if (click->button == dialog.ok) {
      accept_dialog_values(dialog);
      return;
    }
    if (click->button == dialog.cancel) {
      window.stop();
      return;
    }
    for (const auto& row : dialog.color_rows) {
      if (click->button == row.choose) {
        // A cancelled chooser gives no colour, and the field keeps its text.
        if (std::optional<Rgb> color = window.choose_color(dialog.chooser)) {
          window.set_text(row.field, format_color(*color));
        }
        return;
      }
      if (click->button == row.reset) {
        // The default's text reads back as default_color on confirmation, so no entry is stored
        // for it.
        window.set_text(row.field, format_color(row.default_color));
        return;
      }
    }
  } else if (std::holds_alternative<CloseRequested>(event)) {
    window.stop();
  }
}

Result<std::optional<SettingsMap>> show_settings_dialog(std::string_view product,
                                                        std::string_view version,
                                                        std::string_view notice,
                                                        std::span<const OptionSpec> table,
                                                        const SettingsMap& saved) {
  std::unique_ptr<Toolkit> toolkit = PENDRAVEL_TRY(Toolkit::create());
  auto font = toolkit->create_font("Segoe UI", kFontHeight);
  if (!font) return fail("Failed to create font");
  toolkit->set_default_font(*font);

  SettingsDialog dialog;
  WindowAttributes attributes;
  attributes.title = fmt::format("{} Settings", product);
  attributes.position = {300, 300};
  attributes.client_size = {kClientWidth, kFirstClientHeight};
  dialog.window = PENDRAVEL_TRY(Window::create(*toolkit, attributes));
  // The window is centred using its first height, before the rows are known.
  dialog.window->center_in_work_area({kClientWidth, kFirstClientHeight});

  int y = PENDRAVEL_TRY(add_rows(dialog, table, saved));
  int height = PENDRAVEL_TRY(add_footer(dialog, y, version, notice));
  // The final height is the one add_footer returned, such as 293 + 78 = 371 in the row example.
  dialog.window->set_client_size(Size{kClientWidth, height});

  dialog.window->set_event_handler(
      [&dialog](const DialogEvent& event) { on_dialog_event(dialog, event); });
  // The first check box gets the focus when there is one; otherwise the toolkit chooses.
  if (!dialog.boolean_rows.empty()) dialog.window->focus(dialog.boolean_rows.front().check_box);
  dialog.window->run();
  dialog.window->set_event_handler(nullptr);
  // This is empty unless a confirmation succeeded.
  return std::move(dialog.result);
}

}  // namespace pendravel::windows
