#include "platform/dialog/toolkit.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace pendravel::platform::dialog {
namespace {

constexpr double kUnitsPerInch = 96.0;

// GTK's own reading of the resolution: the XSETTINGS value Xft/DPI when a settings daemon runs,
// else the X resource Xft.dpi, in 1/1024 dots per inch; GTK draws its theme font with it too.
double display_dpi() {
  gint xft_dpi = -1;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
  return xft_dpi > 0 ? xft_dpi / 1024.0 : kUnitsPerInch;
}

// Whether the session has a bus that GLib finds without DBUS_SESSION_BUS_ADDRESS: the socket
// "bus" in XDG_RUNTIME_DIR, where a per-user bus (systemd's) listens.
bool runtime_dir_has_bus() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  struct stat info = {};
  return stat((std::string(runtime_dir) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

Result<std::unique_ptr<Toolkit>> Toolkit::create() {
  // The rest of the program talks to X through Xlib; the dialogs follow it onto the same server.
  // Once: GDK keeps a copy of the text for the process's life, a new one at every call.
  static std::once_flag backends;
  std::call_once(backends, [] {
    gdk_set_allowed_backends("x11");
    // GTK's widgets keep state of their own in GSettings: the colour chooser writes its custom
    // colours and its selection whenever a colour is set. The dialogs keep their state in the
    // program, so that state must reach neither the user's settings store (where it would
    // outlive the program and be shared with every GTK program) nor, without a session bus,
    // the standard error stream in dconf's warnings. GIO picks the default backend once, when
    // the first GSettings is made, by this variable: set before any GTK or GIO use, GTK's
    // settings stay in this process's memory.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // Nor do the dialogs need a message bus. Without an address of the session's bus, GLib and
    // libdbus (GTK's accessibility bridge) start one of their own on first use where dbus-x11
    // is installed ("autolaunch"): a bus daemon that outlives the dialog and writes its address
    // under ~/.dbus. Both refuse the address "disabled:" at once, without starting anything. A
    // bus that the session has is left usable.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && !runtime_dir_has_bus()) {
      g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    }
  });
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(fmt::format("Cannot open the X display '{}'", display != nullptr ? display : ""));
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return fail("GTK runs on no X display");
  }
  GSettingsBackend* settings = g_settings_backend_get_default();
  std::string settings_type = G_OBJECT_TYPE_NAME(settings);
  g_object_unref(settings);
  if (settings_type != "GMemorySettingsBackend") {
    return fail(
        fmt::format("GTK's settings go to the settings store '{}', not to memory", settings_type));
  }
  // DPI awareness: GTK must not scale windows by a whole factor of its own, since every size
  // is already scaled by the resolution here.
  gdk_x11_display_set_window_scale(display, 1);
  return std::unique_ptr<Toolkit>(new Toolkit(display_dpi()));
}

int Toolkit::to_pixels(int units) const {
  return static_cast<int>(std::lround(units * dpi_ / kUnitsPerInch));
}

Result<Font> Toolkit::create_font(std::string_view family, int height_units) const {
  int pixels = to_pixels(height_units);
  if (pixels <= 0) return fail(fmt::format("Font height {} is not positive", height_units));
  std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return fail("Out of memory for a font pattern");
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return fail(fmt::format("No font matches '{}'", name));
  FcChar8* matched = nullptr;
  std::string matched_family;
  if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
    matched_family = reinterpret_cast<const char*>(matched);
  }
  FcPatternDestroy(match);
  return Font{name, pixels, matched_family};
}

}  // namespace pendravel::platform::dialog
