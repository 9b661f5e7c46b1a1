// Places the widget from the installed package and checks what a host or a
// script engine reaches through Qt's meta-object system. Exit 0: all there.
#include <cstdio>

#include <QApplication>
#include <QMetaMethod>
#include <QVBoxLayout>

#include <ovix_upload_widget.h>

namespace {

bool Has(const QMetaObject& meta, const char* signature, QMetaMethod::MethodType type) {
  const int index = meta.indexOfMethod(QMetaObject::normalizedSignature(signature).constData());
  if (index < 0 || meta.method(index).methodType() != type) {
    std::fprintf(stderr, "missing: %s\n", signature);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* upload = new ovix::OvixUploadWidget;
  layout->addWidget(upload);
  window.show();

  const QMetaObject& meta = *upload->metaObject();
  bool ok = Has(meta, "UploadSuccess(qint16,QString,QString,qint32,QString,QString)", QMetaMethod::Signal) &&
            Has(meta, "UCError(QVariant)", QMetaMethod::Signal) &&
            Has(meta, "SetComdBrowseEnabled(bool)", QMetaMethod::Method) &&
            Has(meta, "SetComdUploadEnabled(bool)", QMetaMethod::Method) &&
            Has(meta, "SetComdCancelEnabled(bool)", QMetaMethod::Method);
  for (const char* name : {"Filter", "Para", "MediafileId"}) {
    if (meta.indexOfProperty(name) < 0) {
      std::fprintf(stderr, "missing property: %s\n", name);
      ok = false;
    }
  }
  ok = ok && upload->property("Filter").toString() == QStringLiteral("???|*.err");
  ok = ok && QMetaObject::invokeMethod(upload, "SetComdUploadEnabled", Q_ARG(bool, false));
  return ok ? 0 : 1;
}
