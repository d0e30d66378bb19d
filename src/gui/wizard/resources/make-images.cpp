// Draws the wizard's banner and button images and the program icon (talvix.png, installed in
// share/icons); run once, the PNG files are committed.
// Build: g++ -std=c++20 -fPIC make-images.cpp $(pkg-config --cflags --libs Qt6Gui) -o make-images
// Run:   QT_QPA_PLATFORM=offscreen ./make-images <folder>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Draws the 660 by 72 banner; the gradient fill covers every pixel, so unlike the smaller images
// it needs no transparent fill first.
void banner(const QString& folder) {
  QImage image(660, 72, QImage::Format_ARGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The gradient runs diagonally from the top-left corner to the bottom-right, dark blue to teal.
  QLinearGradient sky(0, 0, 660, 72);
  sky.setColorAt(0, QColor(18, 52, 86));
  sky.setColorAt(1, QColor(33, 118, 142));
  p.fillRect(image.rect(), sky);
  // A disk platter with a read head.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 232, 240));
  // A radius of 26 around (44, 36) keeps the platter within x 18 to 70 and y 10 to 62, inside the
  // 72-pixel height.
  p.drawEllipse(QPointF(44, 36), 26, 26);
  p.setBrush(QColor(18, 52, 86));
  p.drawEllipse(QPointF(44, 36), 6, 6);
  p.setPen(QPen(QColor(120, 150, 170), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(44, 36), 17, 17);
  p.drawEllipse(QPointF(44, 36), 12, 12);
  p.setPen(QPen(QColor(250, 190, 60), 4, Qt::SolidLine, Qt::RoundCap));
  // The head starts at x 74, just right of the platter's edge at 70, and ends inside it near the
  // hub.
  p.drawLine(QPointF(74, 12), QPointF(52, 30));
  p.setPen(Qt::white);
  QFont title("DejaVu Sans", 20, QFont::Bold);
  p.setFont(title);
  // The text begins at x 88, clear of the head's right end at 74.
  p.drawText(QRectF(88, 8, 540, 34), Qt::AlignLeft | Qt::AlignVCenter, "Talvix VMDK Recovery");
  QFont sub("DejaVu Sans", 10);
  p.setFont(sub);
  p.setPen(QColor(200, 225, 235));
  p.drawText(QRectF(90, 42, 540, 22), Qt::AlignLeft | Qt::AlignVCenter,
             "Recover volumes and files from VMDK, VHD and VDI virtual disks");
  image.save(folder + "/banner.png");
}

// Both arrows use the same triangle, mirrored about x = 10: the right one's points at x 5, 16, 5
// become 15, 4, 15 for the left one.
void arrow(const QString& folder, const QString& name, bool right) {
  QImage image(20, 20, QImage::Format_ARGB32);
  // Only the triangle is painted, so the rest of the image is made transparent first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  if (right) {
    path.moveTo(5, 3);
    path.lineTo(16, 10);
    path.lineTo(5, 17);
  } else {
    path.moveTo(15, 3);
    path.lineTo(4, 10);
    path.lineTo(15, 17);
  }
  path.closeSubpath();
  p.fillPath(path, QColor(33, 118, 142));
  image.save(folder + "/" + name);
}

void help(const QString& folder) {
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(33, 118, 142));
  p.setPen(Qt::NoPen);
  // The circle sits 1 pixel inside the 20 by 20 edge, and the "?" is centred in the same
  // rectangle.
  p.drawEllipse(QRectF(1, 1, 18, 18));
  p.setPen(Qt::white);
  p.setFont(QFont("DejaVu Sans", 11, QFont::Bold));
  p.drawText(QRectF(1, 1, 18, 18), Qt::AlignCenter, "?");
  image.save(folder + "/help.png");
}

// The banner's disk platter and read head on a rounded tile.
void icon(const QString& folder) {
  QImage image(256, 256, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 256, 256);
  sky.setColorAt(0, QColor(18, 52, 86));
  sky.setColorAt(1, QColor(33, 118, 142));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);
  // With the centre at (118, 138), the radius-88 platter spans x 30 to 206 and y 50 to 226, inside
  // the tile's 8 to 248, and leaves the top-right corner free for the head.
  const QPointF centre(118, 138);
  p.setBrush(QColor(220, 232, 240));
  p.drawEllipse(centre, 88, 88);
  p.setPen(QPen(QColor(120, 150, 170), 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 60, 60);
  p.drawEllipse(centre, 40, 40);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(18, 52, 86));
  p.drawEllipse(centre, 18, 18);
  p.setPen(QPen(QColor(250, 190, 60), 14, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(222, 38), QPointF(150, 102));
  image.save(folder + "/talvix.png");
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Without an argument the images go to the current folder.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  banner(folder);
  arrow(folder, "next.png", true);
  arrow(folder, "back.png", false);
  help(folder);
  icon(folder);
  return 0;
}
