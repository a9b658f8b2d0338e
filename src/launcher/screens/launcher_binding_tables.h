// The binding card of the controller configuration: the PS1 gamepad and
// keyboard tables (and the generic table of the other profiles), and the texts
// of gamepad binding codes. Codes: 1..99 button code - 1; 100..999 axis
// (code - 100) / 2, odd = positive; 1000 and above a chord, bit i of
// (code - 1000) = button i; 0 or less unbound. UI thread only.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

// Draws the card for the 0-based player; nothing when the game leaves it out.
void cfg_card_binds(LauncherModel* model, const LauncherTheme* theme, int player);
// The text of a gamepad binding code ("(unbound)" for none); at most 95 characters.
void settings_pad_label(int code, char* out, size_t size);
// SDL's name of a gamepad button in PS1 words ("select", "l1", "r3" ...), "button" when unnamed.
const char* settings_pad_button_label(int button);
// SDL's name of a gamepad axis, "axis" when unnamed.
const char* settings_pad_axis_label(int axis);

// Tests: stands for the file picker of "Load from file"; returns the chosen
// path, empty for a cancel. An empty function restores the picker.
using BindingFilePicker = std::function<std::string(const char* title, const char* pattern, const char* label)>;
void binding_tables_test_set_picker(BindingFilePicker picker);
// Tests: forgets the timed messages.
void binding_tables_test_reset();
