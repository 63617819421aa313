// FileContentStore: where the emulator keeps what file stores brought it -- the versions of
// each file (the encrypted blocks as they arrived, with the header and trailer values that a
// retrieve sends back), the upload in progress of a file (resumable after a cut), and the offset
// table of a compressed file. The vault never holds the plain text of a file: a block is kept
// as its ciphertext.
//
//   FolderFileStore store(state_dir + "/files");
//   StoredFileKey key{"Safe", "Root", "report.pdf"};
//   std::string data;
//   store.BeginUpload(key, meta, /*resume=*/false, &data, &why);   // append blocks to |data|
//   store.SaveUploadState(key, meta);                               // after each acknowledgement
//   store.CommitUpload(key, meta, table_path, &version, &why);
//
// FolderFileStore keeps each file in a folder of its own under its root, named by the
// hexadecimal bytes of the safe, folder and file names (so that no name reaches the file system
// as a path): v<N>.data, v<N>.meta and v<N>.ot for version N, upload.data and upload.meta for the
// upload in progress. A catalogue of the vault may take the metadata over behind the same
// interface. Methods are safe to call from several threads.
#ifndef EMULATOR_FILECONTENTSTORE_H_
#define EMULATOR_FILECONTENTSTORE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct StoredFileKey {
  std::string safe;
  std::string folder;
  std::string file;
};

// What a version (or the upload in progress) is: the values of the store's file header, the
// chaining value in front of the first block, and what its trailer proved. Upload state: the
// blocks held and the digest state and chaining value after the last of them.
struct StoredFileMeta {
  uint64_t data_length = 0;  // bytes the blocks carry (the compressed length when compressed)
  uint64_t local_size = 0;   // the file's size on the client
  uint32_t flags = 0;        // the header's flags
  int32_t sym_id = 0;
  int32_t hash_id = 0;
  uint8_t key_field[80] = {};
  uint8_t key_digest[64] = {};
  char file_name[261] = {};
  uint8_t initial_vector[16] = {};
  uint32_t vector_len = 0;
  uint8_t digest[64] = {};
  uint8_t signature[64] = {};
  uint32_t offset_entries = 0;
  uint64_t records_done = 0;
  uint8_t hash_state[720] = {};
  uint8_t last_vector[16] = {};
};

class FileContentStore {
 public:
  virtual ~FileContentStore() = default;

  // Starts the upload of |key| (a new one, emptying any upload in progress, or with |resume|
  // the one in progress, cut back to meta.records_done blocks) and gives the data file that the
  // blocks are appended to. False with the reason in |out_why|.
  virtual bool BeginUpload(const StoredFileKey& key, const StoredFileMeta& meta, bool resume,
                           std::string* out_data_path, std::string* out_why) = 0;
  // Records how far the upload got (after each acknowledgement).
  virtual bool SaveUploadState(const StoredFileKey& key, const StoredFileMeta& meta) = 0;
  // The upload in progress of |key|; false when there is none.
  virtual bool LoadUploadState(const StoredFileKey& key, StoredFileMeta* out_meta) const = 0;
  // Turns the upload into the next version, with the offset table at |table_path| (empty: none).
  virtual bool CommitUpload(const StoredFileKey& key, const StoredFileMeta& meta,
                            const std::string& table_path, uint32_t* out_version,
                            std::string* out_why) = 0;
  virtual void DropUpload(const StoredFileKey& key) = 0;
  // The newest version of |key|; false when the file has none.
  virtual bool Latest(const StoredFileKey& key, uint32_t* out_version,
                      StoredFileMeta* out_meta) const = 0;
  // The versions of |key|, oldest first.
  virtual std::vector<uint32_t> Versions(const StoredFileKey& key) const = 0;
  // The blocks and the offset table of a version.
  virtual std::string DataPath(const StoredFileKey& key, uint32_t version) const = 0;
  virtual std::string TablePath(const StoredFileKey& key, uint32_t version) const = 0;
  // What the catalogue moved or renamed goes along, so that the file is retrieved under its new
  // name: the versions and the upload of one file (to a name that holds none; false when it
  // does, or when the move fails), of every file of folder |from| of |safe| and of the folders
  // below it (folder names compared without regard to case, as the catalogue compares them),
  // or of a whole safe.
  virtual bool MoveFile(const StoredFileKey& from, const StoredFileKey& to) = 0;
  virtual void MoveFolder(const std::string& safe, const std::string& from,
                          const std::string& to) = 0;
  virtual bool RenameSafe(const std::string& from, const std::string& to) = 0;
  // Every version and upload of a safe the catalogue no longer has.
  virtual void RemoveSafe(const std::string& safe) = 0;
};

class FolderFileStore : public FileContentStore {
 public:
  explicit FolderFileStore(std::string root) : root_(std::move(root)) {}

  bool BeginUpload(const StoredFileKey& key, const StoredFileMeta& meta, bool resume,
                   std::string* out_data_path, std::string* out_why) override;
  bool SaveUploadState(const StoredFileKey& key, const StoredFileMeta& meta) override;
  bool LoadUploadState(const StoredFileKey& key, StoredFileMeta* out_meta) const override;
  bool CommitUpload(const StoredFileKey& key, const StoredFileMeta& meta,
                    const std::string& table_path, uint32_t* out_version,
                    std::string* out_why) override;
  void DropUpload(const StoredFileKey& key) override;
  bool Latest(const StoredFileKey& key, uint32_t* out_version,
              StoredFileMeta* out_meta) const override;
  std::vector<uint32_t> Versions(const StoredFileKey& key) const override;
  std::string DataPath(const StoredFileKey& key, uint32_t version) const override;
  std::string TablePath(const StoredFileKey& key, uint32_t version) const override;
  bool MoveFile(const StoredFileKey& from, const StoredFileKey& to) override;
  void MoveFolder(const std::string& safe, const std::string& from,
                  const std::string& to) override;
  bool RenameSafe(const std::string& from, const std::string& to) override;
  void RemoveSafe(const std::string& safe) override;

 private:
  std::string FolderOf(const StoredFileKey& key) const;

  std::string root_;
  mutable std::mutex mutex_;
};

#endif  // EMULATOR_FILECONTENTSTORE_H_
