#pragma once
// The main window "desktop" and its shell webview "shell": the labels by which every part of the
// application finds them, and the size the set-up step gives the window.
#include <string_view>

namespace qm::shell {

inline constexpr std::string_view kMainWindowLabel = "desktop";
inline constexpr std::string_view kShellWebviewLabel = "shell";
inline constexpr std::string_view kFallbackTitle = "Quillmere Desktop Vremo";
inline constexpr double kWindowWidth = 1280, kWindowHeight = 880;
inline constexpr double kWindowMinWidth = 800, kWindowMinHeight = 600;

}  // namespace qm::shell
