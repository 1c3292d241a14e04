// Extended errors (59h) and the one place where host errno values become the
// DOS 3.3 extended error a program would have seen.
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/platform_state.h"

namespace dos {

namespace detail {

// Reset at every boot by resetProcess, which must release the handles (host
// descriptors, memory files, locks) before it drops them.
PLATFORM_KEPT(DosState, dosState, "reset whole by resetProcess at every boot, after its handles are released");

namespace {

struct CodeEntry {
    std::uint16_t code;
    std::uint8_t errorClass, action, errorLocus;
};

// Class, suggested action and locus per code, as DOS 3.3 and later return
// them from 59h for file calls on a local disk.
constexpr CodeEntry CODE_TABLE[] = {
    {error::INVALID_FUNCTION, errclass::APPLICATION, action::ABORT_CLEANUP, locus::UNKNOWN},
    {error::FILE_NOT_FOUND, errclass::NOT_FOUND, action::USER, locus::BLOCK_DEVICE},
    {error::PATH_NOT_FOUND, errclass::NOT_FOUND, action::USER, locus::BLOCK_DEVICE},
    {error::TOO_MANY_OPEN_FILES, errclass::OUT_OF_RESOURCE, action::ABORT_CLEANUP, locus::UNKNOWN},
    {error::ACCESS_DENIED, errclass::AUTHORIZATION, action::USER, locus::BLOCK_DEVICE},
    {error::INVALID_HANDLE, errclass::APPLICATION, action::ABORT_CLEANUP, locus::UNKNOWN},
    {error::NOT_ENOUGH_MEMORY, errclass::OUT_OF_RESOURCE, action::ABORT_CLEANUP, locus::MEMORY},
    {error::INVALID_BLOCK, errclass::APPLICATION, action::ABORT_CLEANUP, locus::MEMORY},
    {error::INVALID_ACCESS, errclass::APPLICATION, action::ABORT_CLEANUP, locus::UNKNOWN},
    {error::INVALID_DATA, errclass::BAD_FORMAT, action::ABORT_CLEANUP, locus::UNKNOWN},
    {error::INVALID_DRIVE, errclass::NOT_FOUND, action::USER, locus::BLOCK_DEVICE},
    {NOT_SAME_DEVICE, errclass::UNKNOWN, action::USER, locus::BLOCK_DEVICE},
    {error::NO_MORE_FILES, errclass::NOT_FOUND, action::USER, locus::BLOCK_DEVICE},
    // Critical errors 0-0Ch as 59h reports them after the handler answered.
    {error::WRITE_PROTECT, errclass::MEDIA, action::RETRY_AFTER_USER, locus::BLOCK_DEVICE},
    {20, errclass::INTERNAL, action::ABORT_NOW, locus::BLOCK_DEVICE},   // unknown unit
    {error::DRIVE_NOT_READY, errclass::HARDWARE, action::RETRY_AFTER_USER, locus::BLOCK_DEVICE},
    {22, errclass::INTERNAL, action::ABORT_NOW, locus::BLOCK_DEVICE},   // unknown command
    {23, errclass::MEDIA, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},  // CRC error
    {24, errclass::INTERNAL, action::ABORT_NOW, locus::BLOCK_DEVICE},   // bad request length
    {error::SEEK_ERROR, errclass::HARDWARE, action::RETRY, locus::BLOCK_DEVICE},
    {26, errclass::MEDIA, action::RETRY_AFTER_USER, locus::BLOCK_DEVICE},   // unknown media
    {27, errclass::MEDIA, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},      // sector not found
    {28, errclass::TEMPORARY, action::RETRY_AFTER_USER, locus::SERIAL_DEVICE},   // out of paper
    {error::WRITE_FAULT, errclass::HARDWARE, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},
    {error::READ_FAULT, errclass::HARDWARE, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},
    {error::GENERAL_FAILURE, errclass::HARDWARE, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},
    {error::SHARING_VIOLATION, errclass::LOCKED, action::DELAYED_RETRY, locus::BLOCK_DEVICE},
    {error::LOCK_VIOLATION, errclass::LOCKED, action::DELAYED_RETRY, locus::BLOCK_DEVICE},
    {36, errclass::OUT_OF_RESOURCE, action::ABORT_CLEANUP, locus::UNKNOWN},   // sharing buffer overflow
    {DISK_FULL, errclass::OUT_OF_RESOURCE, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},
    {error::FILE_EXISTS, errclass::ALREADY_EXISTS, action::USER, locus::BLOCK_DEVICE},
    {error::CANNOT_MAKE, errclass::OUT_OF_RESOURCE, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},
    // After the INT 24h handler answered Fail. DOS gives no better class for
    // it; the program should clean up, and it concerns the disk.
    {error::FAIL_ON_INT24, errclass::UNKNOWN, action::ABORT_CLEANUP, locus::BLOCK_DEVICE},
    {INVALID_PARAMETER, errclass::APPLICATION, action::ABORT_CLEANUP, locus::UNKNOWN},
};

struct ErrnoEntry {
    int hostErrno;
    std::uint16_t code;
};

// The one errno table. Where the host is finer than DOS several errno values
// meet in one code; an errno not listed is a general failure. ENOSPC and EFBIG
// only reach here from calls other than write (a write that the disk cannot
// hold returns its count without an error, as DOS does on a full disk).
constexpr ErrnoEntry ERRNO_TABLE[] = {
    {ENOENT, error::FILE_NOT_FOUND},
    {ENOTDIR, error::PATH_NOT_FOUND},
    {ENAMETOOLONG, error::PATH_NOT_FOUND},
    {ELOOP, error::PATH_NOT_FOUND},
    {EACCES, error::ACCESS_DENIED},
    {EPERM, error::ACCESS_DENIED},
    {EISDIR, error::ACCESS_DENIED},
    {ENOTEMPTY, error::ACCESS_DENIED},
    {EMFILE, error::TOO_MANY_OPEN_FILES},
    {ENFILE, error::TOO_MANY_OPEN_FILES},
    {EBADF, error::INVALID_HANDLE},
    {EEXIST, error::FILE_EXISTS},
    {ENOMEM, error::NOT_ENOUGH_MEMORY},
    {EXDEV, NOT_SAME_DEVICE},
    {ETXTBSY, error::SHARING_VIOLATION},
    {EBUSY, error::SHARING_VIOLATION},
    {EAGAIN, error::LOCK_VIOLATION},
    {EDEADLK, error::LOCK_VIOLATION},
    {ENOLCK, 36},
    {ENOSPC, DISK_FULL},
    {EDQUOT, DISK_FULL},
    {EFBIG, DISK_FULL},
    {EINVAL, INVALID_PARAMETER},
    {ESPIPE, error::SEEK_ERROR},
    // Failures DOS raises through INT 24h; these rows are what calls that do
    // not raise it (find, rename, delete) report.
    {EROFS, error::WRITE_PROTECT},
    {ENXIO, error::DRIVE_NOT_READY},
    {ENODEV, error::DRIVE_NOT_READY},
    {EIO, error::GENERAL_FAILURE},
};

}  // namespace

ExtendedError errorForCode(std::uint16_t code) {
    for (const CodeEntry& e : CODE_TABLE) {
        if (e.code == code) return ExtendedError{code, e.errorClass, e.action, e.errorLocus};
    }
    return ExtendedError{code, errclass::UNKNOWN, action::ABORT_CLEANUP, locus::UNKNOWN};
}

ExtendedError errorForErrno(int hostErrno) {
    for (const ErrnoEntry& e : ERRNO_TABLE) {
        if (e.hostErrno == hostErrno) return errorForCode(e.code);
    }
    return errorForCode(error::GENERAL_FAILURE);
}

int criticalCodeForErrno(int hostErrno) {
    switch (hostErrno) {
        case EROFS: return critical::WRITE_PROTECT;
        case ENXIO:
        case ENODEV: return critical::DRIVE_NOT_READY;
        case EIO: return critical::GENERAL_FAILURE;
        default: return -1;
    }
}

int fail(std::uint16_t code) {
    dosState.lastError = errorForCode(code);
    return -1;
}

int failErrno(int hostErrno) {
    dosState.lastError = errorForErrno(hostErrno);
    return -1;
}

}  // namespace detail

ExtendedError getExtendedError() { return detail::dosState.lastError; }

void setExtendedError(const ExtendedError& e) { detail::dosState.lastError = e; }

}  // namespace dos
