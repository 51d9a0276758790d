/*
 * Turns a glyph and a colour into the path of a PNG file. A call to render first looks the pair up
 * in cache_ by its key; on a miss it draws the glyph in memory, has ensureDirectory prepare the
 * folder, writes the file and remembers its path. A step that fails gives nullopt and leaves
 * cache_ as it was, so the next call for the same pair starts again. The folder is checked until
 * it passes once, which directory_ready_ then records.
 */
#include "client/tray/tray_icon_renderer.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include <cstdlib>
#include <cstring>

#include "client/utils/ui_logging.h"
#include "client/widgets/material.h"
#include "common/posix_file.h"

namespace app {
namespace {

constexpr char kFolderName[] = "vantri_tray_icons";

QString cacheFolder() {
  // An empty or relative value is passed over, so the result doesn't depend on the working
  // directory.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') return cache;
  return QDir::homePath() + "/.cache";
}

QByteArray drawPng(const IconGlyph& glyph, const QColor& color) {
  QImage image(TrayIconRenderer::kIconSize, TrayIconRenderer::kIconSize, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without the fill they would show around the glyph.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is saved below.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = materialIconFont(TrayIconRenderer::kIconSize);
    if (!glyph.fontFamily.isEmpty()) font.setFamily(glyph.fontFamily);
    if (glyph.outlined) {
      // As the connect screen's badge draws its outlined shield, in a stroke
      // that stays visible at 16 px.
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      // The box shrinks from 16 x 16 to 14 x 14, leaving a pixel on each side for the outer half
      // (0.7 px) of the 1.4 px stroke.
      painter.drawPath(glyphOutline(glyph.codePoint, QRectF(image.rect()).adjusted(1, 1, -1, -1)));
    } else {
      painter.setFont(font);
      painter.setPen(color);
      // Under a right-to-left layout Qt would mirror AlignLeft and move the glyph to the other
      // edge.
      painter.setLayoutDirection(Qt::LeftToRight);
      painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignTop, QString(QChar(glyph.codePoint)));
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

}  // namespace

TrayIconRenderer::TrayIconRenderer(QString directory) : directory_(std::move(directory)) {}

TrayIconRenderer& TrayIconRenderer::instance() {
  // Built on the first call, so later changes to the environment don't move the folder.
  static TrayIconRenderer renderer(defaultDirectory());
  return renderer;
}

QString TrayIconRenderer::defaultDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const QString base = runtime != nullptr && *runtime == '/' ? QString(runtime) : cacheFolder();
  return base + "/" + kFolderName;
}

QString TrayIconRenderer::cacheKey(const IconGlyph& glyph, const QColor& color) {
  QString font = glyph.fontFamily.isEmpty() ? QString("default") : glyph.fontFamily;
  // The outlined form is a face of its own beside the font's filled one.
  if (glyph.outlined) font += "-outlined";
  // The key is also the file's name, so whatever changes the pixels has to be part of it. The
  // colour is unpadded hex: 0x0012AB34 gives "12ab34".
  return QString("icon_%1_%2_%3_%4")
      .arg(static_cast<unsigned>(glyph.codePoint))
      .arg(font)
      .arg(QString::number(color.rgba(), 16))
      .arg(kIconSize);
}

std::optional<QString> TrayIconRenderer::render(const IconGlyph& glyph, const QColor& color) {
  const QString key = cacheKey(glyph, color);
  if (auto cached = cache_.find(key); cached != cache_.end()) return cached->second;
  const QByteArray png = drawPng(glyph, color);
  if (png.isEmpty()) return std::nullopt;
  if (!ensureDirectory()) return std::nullopt;
  const QString path = directory_ + "/" + key + ".png";
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and renames it on commit, so the tray can't read a
  // half-written icon. A short write skips the commit, and the temporary file is dropped.
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
    UiLogging::error("Tray icon could not be written to " + path + ": " + file.errorString());
    return std::nullopt;
  }
  cache_.emplace(key, path);
  return path;
}

bool TrayIconRenderer::ensureDirectory() {
  if (directory_ready_) return true;
  // Only the parents are made here, with default permissions; the last folder is made below with
  // 0700.
  if (!QDir().mkpath(QFileInfo(directory_).path())) {
    UiLogging::error("Tray icon folder could not be created: " + directory_);
    return false;
  }
  const std::string native = QFile::encodeName(directory_).toStdString();
  if (auto made = common::makeFolder(native, 0700); !made) {
    UiLogging::error("Tray icon folder could not be created: " + directory_ + ": " +
                     std::strerror(made.error().rootErrno()));
    return false;
  }
  // Only a real folder of this user, open to nobody else, is written into.
  if (!common::checkPrivateFolder(native)) {
    UiLogging::error("Tray icon folder is not a private folder of this user: " + directory_);
    return false;
  }
  // Set only after every check has passed, so a failed attempt is repeated at the next render.
  directory_ready_ = true;
  return true;
}

}  // namespace app
