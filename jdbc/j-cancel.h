#ifndef QMR_JDBC_J_CANCEL_H
#define QMR_JDBC_J_CANCEL_H
/* The statements that calls are running in the driver, listed for the time
 * of each execution, so that the server's stop can cancel those still
 * running when its wait for the calls ends. The list has its own mutex (in
 * both builds: the stop runs on its own thread); it is never held across a
 * call of the executing thread. */
#include <jni.h>

/* Lists statement (a local or global reference of the calling thread) for
 * the life of the scope; the list keeps a global reference of its own, so
 * the caller may drop its reference as soon as the scope ends. */
class JRunningStatement {
 public:
  JRunningStatement(JNIEnv *env, jobject statement);
  ~JRunningStatement();
  JRunningStatement(const JRunningStatement &) = delete;
  JRunningStatement &operator=(const JRunningStatement &) = delete;

 private:
  friend int jstmt_cancel_running(void);
  JNIEnv *env_;
  jobject ref_; /* global reference, or null when it could not be made */
  JRunningStatement *prev_ = nullptr, *next_ = nullptr;
};

/* Calls Statement.cancel, from the calling thread (attached for it), on
 * every statement listed at the time; answers how many were cancelled
 * without an exception. A statement that has ended meanwhile is cancelled
 * harmlessly (the drivers ignore it, or throw, which is cleared). */
int jstmt_cancel_running(void);

#endif
