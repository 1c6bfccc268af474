/*
 * Keeps named style sheets in a dictionary and pushes the one in use to its registered labels,
 * which render HTML with it. A change runs from load or set_default_css through announce to each
 * client's OnCSSChange, and in a label on to setStyles, rebuild and layout_document. Dictionary
 * and label hold plain pointers to each other, so a label unregisters when it is destroyed and
 * watches the dictionary's destroyed signal for the opposite order. The default dictionary and the
 * last announced sheet are process-wide state.
 */
#include "core/notifications/qt/styled_htlabel.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

std::atomic<TCSSDictionary*> g_default_dictionary{nullptr};
// Written by announce of whichever dictionary spoke last, default or not, and kept after that
// dictionary is gone.
std::string g_global_sheet;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string TCSSEntry::text() const {
  std::string joined;
  for (size_t i = 0; i < css.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += css[i];
  }
  return joined;
}

std::string html_global_style_sheet() { return g_global_sheet; }

// --- TCSSDictionary

TCSSDictionary::TCSSDictionary(QObject* owner) : QObject(owner) {
  TCSSDictionary* none = nullptr;
  // The exchange succeeds only while no default is set, so later dictionaries leave the first one
  // in place.
  g_default_dictionary.compare_exchange_strong(none, this);
}

TCSSDictionary::~TCSSDictionary() {
  TCSSDictionary* self = this;
  // Clears the pointer only if it is this dictionary. Others already alive are not promoted; the
  // next one constructed becomes the default.
  g_default_dictionary.compare_exchange_strong(self, nullptr);
}

TCSSDictionary* TCSSDictionary::default_dictionary() { return g_default_dictionary.load(); }

std::string TCSSDictionary::text_of(const std::string& name) const {
  std::string text;
  find_css(name, text);
  return text;
}

bool TCSSDictionary::find_css(std::string_view name, std::string& text) const {
  std::string wanted = lower_invariant(name);
  // An entry whose own id is "default" is therefore reached only when the name in use is "default"
  // as well. With duplicate ids the first entry wins, and on failure the caller's text is left
  // untouched.
  if (wanted == "default") wanted = lower_invariant(Fdefault_css);
  for (const TCSSEntry& entry : FCSS) {
    if (lower_invariant(entry.css_id) == wanted) {
      text = entry.text();
      return true;
    }
  }
  return false;
}

void TCSSDictionary::load(std::vector<TCSSEntry> entries, const std::string& default_name) {
  FCSS = std::move(entries);
  Fdefault_css = default_name;
  // Announced even when the name is unchanged, because the entries behind it may be new.
  announce(Fdefault_css, text_of(Fdefault_css));
}

void TCSSDictionary::set_default_css(const std::string& name) {
  // This comparison minds case although find_css does not: going from "DarkTheme" to "darktheme"
  // announces the same sheet again.
  if (name == Fdefault_css) return;
  Fdefault_css = name;
  announce(Fdefault_css, text_of(Fdefault_css));
}

void TCSSDictionary::announce(const std::string& name, const std::string& text) {
  // Set before the clients are told, so one that reads html_global_style_sheet in its callback
  // gets the new text.
  g_global_sheet = text;
  // A client may leave (or a new one come) while it is told.
  const std::vector<ICSSChangeNotificationClient*> clients = FClients;
  for (ICSSChangeNotificationClient* client : clients) {
    // The copy may hold a client that has since unregistered and been destroyed, so membership is
    // checked before each call. One that joined meanwhile got its sheet from RegisterCssClient.
    if (std::find(FClients.begin(), FClients.end(), client) != FClients.end()) client->OnCSSChange(this, name, text);
  }
}

void TCSSDictionary::RegisterCssClient(ICSSChangeNotificationClient* client) {
  if (client == nullptr || std::find(FClients.begin(), FClients.end(), client) != FClients.end()) return;
  FClients.push_back(client);
  client->OnCSSChange(this, Fdefault_css, text_of(Fdefault_css));
}

void TCSSDictionary::UnregisterCssClient(ICSSChangeNotificationClient* client) {
  FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
}

// --- TCSSLookupHtLabel

TCSSLookupHtLabel::TCSSLookupHtLabel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  Fdocument.setUndoRedoEnabled(false);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag in the policy, layouts would not ask heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (TCSSDictionary* dictionary = TCSSDictionary::default_dictionary()) setCSSDictionary(dictionary);
}

// Unregisters while the label is still whole; otherwise the dictionary would keep a dangling
// client pointer.
TCSSLookupHtLabel::~TCSSLookupHtLabel() { setCSSDictionary(nullptr); }

void TCSSLookupHtLabel::setCSSDictionary(TCSSDictionary* dictionary) {
  if (dictionary == FCSSDictionary) return;
  if (FCSSDictionary != nullptr) {
    FCSSDictionary->UnregisterCssClient(this);
    QObject::disconnect(Fwatch);
  }
  FCSSDictionary = dictionary;
  if (FCSSDictionary == nullptr) return;
  // A dictionary going first is forgotten (it no longer tells anybody).
  Fwatch = connect(FCSSDictionary, &QObject::destroyed, this, [this](QObject*) {
    // The signal comes from the QObject destructor, when the dictionary's client list is already
    // destroyed, so the pointer is just cleared and UnregisterCssClient must not be called. The
    // label keeps its last sheet.
    FCSSDictionary = nullptr;
    QObject::disconnect(Fwatch);
  });
  FCSSDictionary->RegisterCssClient(this);
}

// Replaces whatever sheet setStyles had given the label before.
void TCSSLookupHtLabel::OnCSSChange(TCSSDictionary*, const std::string&, const std::string& css) { setStyles(css); }

void TCSSLookupHtLabel::setHTMLText(const std::string& html) {
  FHTMLText = html;
  rebuild();
}

void TCSSLookupHtLabel::setStyles(const std::string& css) {
  FStyles = css;
  rebuild();
}

void TCSSLookupHtLabel::setAlignment(Qt::Alignment alignment) {
  QTextOption option = Fdocument.defaultTextOption();
  option.setAlignment(alignment);
  Fdocument.setDefaultTextOption(option);
  rebuild();
}

void TCSSLookupHtLabel::set_zoom(qreal zoom) {
  // Zoom is a divisor in the layout and paint code, so zero and negative values are ignored. The
  // HTML needs no new parse, just a new layout.
  if (zoom <= 0 || zoom == Fzoom) return;
  Fzoom = zoom;
  layout_document();
}

void TCSSLookupHtLabel::rebuild() {
  // The default sheet takes effect when the HTML is parsed.
  Fdocument.setDefaultStyleSheet(q(FStyles));
  Fdocument.setDefaultFont(font());
  Fdocument.setHtml(q(FHTMLText));
  layout_document();
}

void TCSSLookupHtLabel::layout_document() {
  // A label 300 wide at zoom 1.5 lays its text out at 200. The floor of 1 keeps a label without
  // width from passing zero.
  Fdocument.setTextWidth(std::max(1.0, width() / Fzoom));
  updateGeometry();
  update();
}

QSize TCSSLookupHtLabel::sizeHint() const {
  const QSizeF size = Fdocument.size() * Fzoom;
  // Rounded up so that no fraction of a pixel is cut off: a height of 40.4 at zoom 1.5 is 60.6 and
  // gives 61.
  return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

int TCSSLookupHtLabel::heightForWidth(int width) const {
  // Layouts may ask about widths the label does not have, so a clone is measured and the document
  // being shown keeps its own width.
  std::unique_ptr<QTextDocument> copy(Fdocument.clone());
  copy->setTextWidth(std::max(1.0, width / Fzoom));
  return static_cast<int>(std::ceil(copy->size().height() * Fzoom));
}

void TCSSLookupHtLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(Fzoom, Fzoom);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  // The document draws uncoloured text in the Text role, which is meant for input fields; a
  // label's text belongs to WindowText.
  context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  // The painter is already scaled, so the clip is given in document units.
  context.clip = QRectF(0, 0, width() / Fzoom, height() / Fzoom);
  painter.setClipRect(context.clip);
  Fdocument.documentLayout()->draw(&painter, context);
}

void TCSSLookupHtLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout_document();
}

void TCSSLookupHtLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The document holds its own copy of the font, set in rebuild, so a repaint alone would keep the
  // old one.
  if (event->type() == QEvent::FontChange) rebuild();
}

}  // namespace zuv
