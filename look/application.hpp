#pragma once
// How the program sets up its application object, shared by the program and by every program
// that shows its windows and dialogs (the picture programs), so that they look and read alike.
namespace korvane::look {

// Applies name, organisation, window icon, font, style sheet and the standard buttons' texts to
// the application object, in this order. Call it once the application object exists, before the
// first window or dialog.
void configure_application();

// Gives the standard buttons of every message box and dialog of the application their Vietnamese
// texts: "Có", "Không", "Hủy" and "Đồng ý" for Yes, No, Cancel and OK (Qt ships no Vietnamese
// translation of its own texts). A translator on the application, installed once; later calls do
// nothing.
void install_standard_button_texts();

}  // namespace korvane::look
