// Debian's Qt is not built with ThreadSanitizer, so the sanitizer cannot see a QMutex (a futex
// inside the library) or a blocking queued call (a semaphore inside it) order two threads. The
// ThreadSanitizer build links these wrappers around the Qt entry points our code calls, and they
// tell the sanitizer about the ordering Qt provides, the way its own wrappers do for pthreads.
#include <QMetaObject>
#include <QMutex>

extern "C" {
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);

void __real__ZN6QMutex4lockEv(QMutex *mutex);
void __real__ZN6QMutex6unlockEv(QMutex *mutex);
bool __real__ZN6QMutex7tryLockEi(QMutex *mutex, int timeout);
bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret);

void __wrap__ZN6QMutex4lockEv(QMutex *mutex)
{
    __real__ZN6QMutex4lockEv(mutex);
    __tsan_acquire(mutex);
}

void __wrap__ZN6QMutex6unlockEv(QMutex *mutex)
{
    __tsan_release(mutex);
    __real__ZN6QMutex6unlockEv(mutex);
}

bool __wrap__ZN6QMutex7tryLockEi(QMutex *mutex, int timeout)
{
    const bool locked = __real__ZN6QMutex7tryLockEi(mutex, timeout);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}
}

namespace {

// The functor a caller hands to QMetaObject::invokeMethod, run wherever Qt runs it: what the
// caller did before the call happens before the functor, and the functor before a blocking call
// returns.
class OrderedSlot final : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedSlot(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl)
        , inner(inner)
    {
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *slot = static_cast<OrderedSlot *>(self);
        switch (which) {
        case Destroy:
            slot->inner->destroyIfLastRef();
            delete slot;
            break;
        case Call:
            __tsan_acquire(slot);
            slot->inner->call(receiver, args);
            __tsan_release(slot);
            break;
        default:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *const inner;
};

} // namespace

extern "C" bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    auto *ordered = new OrderedSlot(slot);
    // Held until the call is back, so that the address stays this call's.
    ordered->ref();
    __tsan_release(ordered);
    const bool invoked =
        __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
            object, ordered, type, ret);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(ordered);
    ordered->destroyIfLastRef();
    return invoked;
}
