// Styled HTML labels: named style sheets kept in one dictionary, and labels
// that take the dictionary's sheet in use and follow its changes, so that one
// switch of the dictionary's default restyles every such label at once.
//
//   auto* dictionary = new zuv::TCSSDictionary(window);
//   dictionary->load({{"LightTheme", {"body { color: black; }"}}, {"DarkTheme", {...}}}, "LightTheme");
//   auto* label = new zuv::TCSSLookupHtLabel(window);   // takes the default dictionary
//   label->setHTMLText("<p id=\"diagcontent\">Hello</p>");
//   dictionary->set_default_css("DarkTheme");           // every label restyles
//
// A label renders its HTML through a QTextDocument of its own whose default
// style sheet is the label's sheet (QLabel has none); Qt's rich text takes
// element, id and class selectors, not ":hover". GUI thread only.
#pragma once

#include <QObject>
#include <QTextDocument>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

namespace zuv {

class TCSSDictionary;

// Told when the style sheet in use of a dictionary changes.
class ICSSChangeNotificationClient {
public:
  virtual ~ICSSChangeNotificationClient() = default;
  virtual void OnCSSChange(TCSSDictionary* dictionary, const std::string& name, const std::string& css) = 0;
};

// One named style sheet.
struct TCSSEntry {
  std::string css_id;
  std::vector<std::string> css;
  // The lines joined with line breaks.
  std::string text() const;
};

// The text every HTML document of the program starts from: the sheet last
// announced by a dictionary.
std::string html_global_style_sheet();

class TCSSDictionary : public QObject {
public:
  // The first dictionary made becomes the process-wide default one.
  explicit TCSSDictionary(QObject* owner = nullptr);
  ~TCSSDictionary() override;

  // The process-wide default dictionary, or nullptr.
  static TCSSDictionary* default_dictionary();

  const std::vector<TCSSEntry>& CSS() const { return FCSS; }
  // Replaces the entries and the name in use, then announces the sheet in
  // use (empty when no entry has that name).
  void load(std::vector<TCSSEntry> entries, const std::string& default_name);
  const std::string& default_css() const { return Fdefault_css; }
  // A new name is stored and announced with its text (empty when no entry
  // has it); the name already in use announces nothing.
  void set_default_css(const std::string& name);

  // The sheet of that name (compared without case; "default" in any case
  // stands for default_css): its lines joined with line breaks. False when
  // no entry has it.
  bool find_css(std::string_view name, std::string& text) const;

  // A client not yet registered is appended and told at once (the name in
  // use and its text); a registered one is left as it is.
  void RegisterCssClient(ICSSChangeNotificationClient* client);
  void UnregisterCssClient(ICSSChangeNotificationClient* client);

private:
  void announce(const std::string& name, const std::string& text);
  std::string text_of(const std::string& name) const;

  std::vector<TCSSEntry> FCSS;
  std::string Fdefault_css;
  std::vector<ICSSChangeNotificationClient*> FClients;
};

// An HTML label styled by a dictionary's sheet in use.
class TCSSLookupHtLabel : public QWidget, public ICSSChangeNotificationClient {
public:
  // Takes the process-wide default dictionary when one exists.
  explicit TCSSLookupHtLabel(QWidget* parent = nullptr);
  ~TCSSLookupHtLabel() override;

  TCSSDictionary* CSSDictionary() const { return FCSSDictionary; }
  // Leaves the old dictionary and registers with the new one, whose sheet in
  // use the label takes at once; nullptr leaves the label unstyled as it is.
  void setCSSDictionary(TCSSDictionary* dictionary);

  const std::string& HTMLText() const { return FHTMLText; }
  void setHTMLText(const std::string& html);
  // The label's own style sheet (the default sheet of its document).
  const std::string& Styles() const { return FStyles; }
  void setStyles(const std::string& css);
  // The alignment of text that its sheet does not align.
  void setAlignment(Qt::Alignment alignment);
  // Content drawn at `zoom` times its size; the document is laid out at the
  // label's width divided by it.
  void set_zoom(qreal zoom);
  qreal zoom() const { return Fzoom; }

  const QTextDocument* document() const { return &Fdocument; }

  void OnCSSChange(TCSSDictionary* dictionary, const std::string& name, const std::string& css) override;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void rebuild();
  void layout_document();

  TCSSDictionary* FCSSDictionary = nullptr;
  QMetaObject::Connection Fwatch;
  std::string FHTMLText;
  std::string FStyles;
  qreal Fzoom = 1.0;
  QTextDocument Fdocument;
};

}  // namespace zuv
