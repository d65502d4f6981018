#ifndef QMR_JDBC_J_COMMON_H
#define QMR_JDBC_J_COMMON_H
/* The JDBC bridge's Java toolkit: the carried classes (XAXid, QMRClassLoader)
 * and their definition in the VM, the class loader builder, and the common
 * headers of the bridge (VM and threads, call helpers, messages). Carried
 * classes are defined through the system class loader, which sees the
 * class path and the javax.transaction.xa interfaces. */
#include <jni.h>

#include <cstddef>

#include "jdbc/j-errors.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"

/* Class files compiled at build time and held as data. */
extern const unsigned char qmr_class_XAXid[];
extern const size_t qmr_class_XAXid_size;
extern const unsigned char qmr_class_QMRClassLoader[];
extern const size_t qmr_class_QMRClassLoader_size;
extern const unsigned char qmr_class_RowReader[];
extern const size_t qmr_class_RowReader_size;

#define QMR_XAXID_CLASS "quillmar/support/XAXid"
#define QMR_CLASSLOADER_CLASS "quillmar/support/QMRClassLoader"
#define QMR_ROWREADER_CLASS "quillmar/support/RowReader"

/* The named class as found in the VM, else defined from bytes through the
 * system class loader. A new local reference, or null (exception cleared). */
jclass JDefineCarriedClass(JNIEnv *env, const char *name, const unsigned char *bytes,
                           size_t size);
/* *out := the XAXid class (local reference). 0, or 15. */
int JLoadXAXidClass(JNIEnv *env, jclass *out);
/* A new XAXid (local reference) of the identifier, or null: no identifier,
 * a part longer than 64 bytes, or a Java failure (left pending). */
struct XID;
jobject JNewXAXid(JNIEnv *env, jclass cls, const XID *xid);
/* A new QMRClassLoader (local reference) over the ':'-separated
 * directories and archives of path, or null (failures are logged). */
jobject JNewClassLoader(JNIEnv *env, const char *path);
/* The entries JNewClassLoader makes URLs of: empty entries are skipped and
 * a ':' that would end an empty entry starts the next one. */
int classpath_entries(const char *path, char ***out);
/* hash_foreach callback freeing the value; answers 0. */
int FreeItem(void *value, const void *key, void *user);

#endif
