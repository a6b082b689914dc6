#include "RemoteFs.h"

#include <sys/vfs.h>

namespace {

struct TRemoteFs {
    unsigned long Magic;
    const char* Family;
};

// The magic numbers of linux/magic.h and of the file systems that keep theirs
// to themselves. FUSE covers fuseblk, sshfs, rclone and the other daemons
// alike: the kernel cannot tell what their backend did.
constexpr TRemoteFs kRemoteFs[] = {
    {0x6969, "nfs"},
    {0x517B, "smb"},
    {0xFF534D42, "smb"}, // CIFS
    {0xFE534D42, "smb"}, // SMB2
    {0x01021997, "9p"},
    {0x5346414F, "afs"},
    {0x6B414653, "afs"}, // kAFS
    {0x73757245, "coda"},
    {0x00C36400, "ceph"},
    {0x65735546, "fuse"}, // fuse, fuseblk and every fuse.* subtype
    {0x564C, "ncp"},
    {0x47504653, "gpfs"},
    {0x0BD00BD0, "lustre"},
    {0x20030528, "orangefs"},
    {0x19830326, "beegfs"},
    {0xAAD7AAEA, "panfs"},
    {0x013111A8, "ibrix"},
    // Cluster file systems on a shared disk: the other nodes' writes are
    // not this kernel's.
    {0x7461636F, "ocfs2"},
    {0x01161970, "gfs2"},
};

} // namespace

const char* RemoteFsFamily(long Type)
{
    // f_type is a signed long holding a 32-bit magic: SMB2's top bit set
    // comes out negative on some architectures.
    const auto magic = static_cast<unsigned long>(Type) & 0xFFFFFFFFul;
    for (const TRemoteFs& fs : kRemoteFs)
        if (fs.Magic == magic) return fs.Family;
    return nullptr;
}

const char* RemoteFsFamilyOf(const std::string& Dir)
{
    struct statfs st;
    if (statfs(Dir.c_str(), &st) != 0) return nullptr;
    return RemoteFsFamily(static_cast<long>(st.f_type));
}
