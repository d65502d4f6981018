/* Carried Java classes and the class loader builder. A carried class is
 * defined at most once per VM: a definition that loses a race with another
 * thread falls back to the class that thread defined. */
#include "jdbc/j-common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/log.h"

// Returns a new local reference to the system class loader, or null. When getSystemClassLoader
// throws, any returned reference is dropped and the exception is left pending for the caller to
// clear.
static jobject system_loader(JNIEnv *env) {
  jclass loader_class = JFindClass(env, "java/lang/ClassLoader");
  if (!loader_class) return nullptr;
  jmethodID get = env->GetStaticMethodID(loader_class, "getSystemClassLoader",
                                         "()Ljava/lang/ClassLoader;");
  if (!get) return nullptr;
  jobject loader = env->CallStaticObjectMethod(loader_class, get);
  if (env->ExceptionCheck()) {
    if (loader) env->DeleteLocalRef(loader);
    return nullptr;
  }
  return loader;
}

jclass JDefineCarriedClass(JNIEnv *env, const char *name, const unsigned char *bytes,
                           size_t size) {
  // DefineClass takes a jsize, which is a signed 32-bit int, so larger sizes are refused before
  // the cast below.
  if (!env || !name || !bytes || size > 0x7FFFFFFF) return nullptr;
  // A class already visible to the VM is reused. A failed lookup leaves NoClassDefFoundError
  // pending, which the next lines clear.
  jclass cls = env->FindClass(name);
  if (cls && !env->ExceptionCheck()) return cls;
  env->ExceptionClear();
  if (cls) env->DeleteLocalRef(cls);
  jobject loader = system_loader(env);
  // Clears whatever system_loader left pending, whether or not it found a loader.
  env->ExceptionClear();
  if (!loader) return nullptr;
  cls = env->DefineClass(name, loader, reinterpret_cast<const jbyte *>(bytes),
                         static_cast<jsize>(size));
  env->DeleteLocalRef(loader);
  if (cls && !env->ExceptionCheck()) return cls;
  /* Another thread may have defined it meanwhile (LinkageError here). */
  env->ExceptionClear();
  if (cls) env->DeleteLocalRef(cls);
  // After losing the definition race, the lookup returns the class the winning thread defined.
  cls = env->FindClass(name);
  if (cls && !env->ExceptionCheck()) return cls;
  env->ExceptionClear();
  if (cls) env->DeleteLocalRef(cls);
  return nullptr;
}

int JLoadXAXidClass(JNIEnv *env, jclass *out) {
  // *out is nulled first, so a caller sees null on every failure path.
  if (out) *out = nullptr;
  if (!env || !out) return STATUS_GENERAL_ERROR;
  *out = JDefineCarriedClass(env, QMR_XAXID_CLASS, qmr_class_XAXid, qmr_class_XAXid_size);
  return *out ? 0 : STATUS_GENERAL_ERROR;
}

// Splits path on ':' into a null-terminated array of strdup'd entries. It returns their count, 0
// with *out null when there are none, or -1 when allocation fails, with nothing left allocated.
int classpath_entries(const char *path, char ***out) {
  *out = nullptr;
  if (!path || !*path) return 0;
  std::vector<std::string> entries;
  const char *s = path;
  while (*s) {
    /* A ':' at the start of an entry belongs to it. */
    const char *e = std::strchr(s + 1, ':');
    size_t n = e ? static_cast<size_t>(e - s) : std::strlen(s);
    if (!(n == 1 && *s == ':')) entries.emplace_back(s, n);
    if (!e) break;
    s = e + 1;
  }
  if (entries.empty()) return 0;
  // The extra zeroed slot is the terminator that Freer in JNewClassLoader stops at.
  char **v = static_cast<char **>(std::calloc(entries.size() + 1, sizeof(char *)));
  if (!v) return -1;
  for (size_t i = 0; i < entries.size(); i++) {
    v[i] = strdup(entries[i].c_str());
    if (!v[i]) {
      for (size_t j = 0; j < i; j++) std::free(v[j]);
      std::free(v);
      return -1;
    }
  }
  *out = v;
  return static_cast<int>(entries.size());
}

jobject JNewClassLoader(JNIEnv *env, const char *path) {
  if (!env) return nullptr;
  JLocalFrame frame(env, JFRAME_SMALL);
  if (!frame.ok()) {
    env->ExceptionClear();
    return nullptr;
  }
  jclass loader_class = JDefineCarriedClass(env, QMR_CLASSLOADER_CLASS, qmr_class_QMRClassLoader,
                                            qmr_class_QMRClassLoader_size);
  if (!loader_class) {
    log_msg(3, __FILE__, __LINE__, "Can't create QMRClassLoader");
    return nullptr;
  }
  char **entries = nullptr;
  int count = classpath_entries(path, &entries);
  // Covers both an empty path (0) and a failed split (-1). In either case entries needs no
  // freeing.
  if (count <= 0) return nullptr;
  // Frees the split entries on every return from here on.
  struct Freer {
    char **v;
    ~Freer() {
      for (char **p = v; p && *p; p++) std::free(*p);
      std::free(v);
    }
  } freer{entries};

  jclass url_class = JFindClass(env, "java/net/URL");
  if (!url_class) {
    log_msg(3, __FILE__, __LINE__, "Can't find java.net.URL");
    env->ExceptionClear();
    return nullptr;
  }
  jobjectArray urls = env->NewObjectArray(count, url_class, nullptr);
  if (!urls) {
    log_msg(3, __FILE__, __LINE__, "Can't create Array of java.net.URL");
    env->ExceptionClear();
    return nullptr;
  }
  for (int i = 0; i < count; i++) {
    char spec[1024];
    // The precision 1016 keeps "file:" plus the entry within spec (5 + 1016 + 1 = 1022 bytes).
    // Longer entries are truncated.
    std::snprintf(spec, sizeof spec, "file:%.1016s", entries[i]);
    jstring s = JNewString(env, spec, JMODE_PLATFORM);
    jobject url = s ? JNewObject(env, "java/net/URL", "(Ljava/lang/String;)V", s) : nullptr;
    if (!url || env->ExceptionCheck()) {
      env->ExceptionClear();
      return nullptr;
    }
    env->SetObjectArrayElement(urls, i, url);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      return nullptr;
    }
    // References are dropped on each pass, so a long class path does not pile up local references.
    env->DeleteLocalRef(url);
    env->DeleteLocalRef(s);
  }
  jobject loader = JNewObject(env, QMR_CLASSLOADER_CLASS, "([Ljava/net/URL;)V", urls);
  // If the QMRClassLoader constructor throws, loader is null and the exception is not left
  // pending.
  env->ExceptionClear();
  return frame.pop(loader);
}

// The key and user arguments are ignored. Returning 0 lets hash_foreach go on to the next item.
int FreeItem(void *value, const void *, void *) {
  std::free(value);
  return 0;
}
