#pragma once

// Every text of the application that a user can see, and the fixed texts of its interfaces.

#include <string_view>

namespace tuvir::app {

// Board link store.
inline constexpr std::string_view ERR_NO_KEYCHAIN = "нет доступа к Связке ключей";

// Board and link-entry windows.
inline constexpr std::string_view ERR_INCOMPLETE_LINK = "ссылка выглядит неполной";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Тувир ОС";
inline constexpr std::string_view SETUP_WINDOW_TITLE = "Тувир ОС — вход";

// Tray menu.
inline constexpr std::string_view NOTIFY_ON_TEXT = "Уведомления включены";

// Page commands.
inline constexpr std::string_view ERR_NOT_A_LINK = "не похоже на ссылку";
inline constexpr std::string_view ERR_NOT_HTTPS = "ссылка должна начинаться с https://";
inline constexpr std::string_view ERR_NO_SIGNATURE =
    "в ссылке нет персональной подписи — скопируй её целиком";
inline constexpr std::string_view ERR_BAD_LINK = "плохая ссылка";
inline constexpr std::string_view POMODORO_DONE_TEXT = "{} минут фокуса позади. Время передохнуть!";

// Start-up.
inline constexpr std::string_view STARTUP_FAILURE = "Не удалось запустить Тувир ОС";
inline constexpr std::string_view CONTEXT_BUILD_FAILURE = "не удалось собрать контекст приложения";
inline constexpr std::string_view THREAD_CREATE_FAILURE = "unable to create thread with 8MiB stack";

}  // namespace tuvir::app
