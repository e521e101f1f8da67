#pragma once

class QCoreApplication;

namespace halcyon::QtTranslations {

// Qt's own texts (file panels, message box buttons, text field menus) in Simplified Chinese,
// like every text of the application, whatever the desktop's language. Missing translation
// files leave Qt's English texts; nothing fails.
void installChinese(QCoreApplication& application);

} // namespace halcyon::QtTranslations
