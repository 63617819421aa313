// SNBGListStream<Element>: hands the elements of one result list to a consumer while the reply
// is read, instead of holding them all in the list. A list of 100,000 files held whole costs
// the session server a record of several kilobytes per entry until the list is printed; the
// printer needs one entry at a time.
//
//   SNBGFilesList result;
//   const SNBGListStream<SNBGFile> stream(result.Files, [&](const SNBGFile& f) { print(f); });
//   session.FilesList(request, result);   // the reader calls SNBGListStream<SNBGFile>::Append
//   // result.Files stays empty; stream.streamed() entries went to the consumer, in reply order
//
// A stream is bound to the address of one list on the calling thread for its own lifetime;
// a reader appending to any other list (a nested request, an open bundle run later) fills that
// list as before. A Hold keeps every stream of its element type on its thread off for its
// lifetime, for a caller that reads the list itself after the reply (a cache that takes the
// listed entries): its entries are then held in the list as before, and the consumer sees
// them when it reads the list afterwards.
//
// The consumer must not keep the element: it is destroyed when the consumer returns. What the
// consumer throws leaves the reader as the reader's own failure would.
#ifndef RECORDS_SNBGLISTSTREAM_H_
#define RECORDS_SNBGLISTSTREAM_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// True for an element type whose reader assigns every member that a fresh element would not
// already hold as it should (each member read is set, also when the peer does not send it):
// a stream then fills one element of its own for every entry (see Reused).
template <typename Element>
inline constexpr bool kSNBGReadOverwritesAll = false;

template <typename Element>
class SNBGListStream {
 public:
  using Consumer = std::function<void(const Element&)>;

  // Binds |consumer| to |list| until the stream goes; the list must outlive the stream.
  SNBGListStream(const std::vector<Element*>& list, Consumer consumer)
      : list_(&list), consumer_(std::move(consumer)), outer_(t_innermost) {
    t_innermost = this;
  }
  SNBGListStream(const SNBGListStream&) = delete;
  SNBGListStream& operator=(const SNBGListStream&) = delete;
  // Streams are destroyed in the reverse order of their construction on their thread.
  ~SNBGListStream() { t_innermost = outer_; }

  // How many elements went to the consumer.
  size_t streamed() const { return streamed_; }

  // A reader that cannot report its failure where it reads (one called back from the reply's
  // decoding, record by record) leaves it here, and the operation returns it once the reply is
  // done: 0 while none failed; the first failure is kept.
  void Fail(int code) {
    if (failure_ == 0) {
      failure_ = code != 0 ? code : -1;
    }
  }
  int failure() const { return failure_; }

  // Takes |element| into |list|, or hands it to the consumer bound to |list| and destroys it.
  static void Append(std::vector<Element*>& list, std::unique_ptr<Element> element) {
    if (SNBGListStream* stream = BoundTo(list); stream != nullptr) {
      ++stream->streamed_;
      stream->consumer_(*element);
      return;
    }
    list.push_back(element.release());
  }

  // For an element type of kSNBGReadOverwritesAll: |fill| reads the next entry into the
  // stream's own element (made on first use, kept between entries), which then goes to the
  // consumer. A failure of |fill| or of the consumer drops the element, so that the next entry
  // starts from a fresh one.
  template <typename Fill>
  void Reused(Fill&& fill) {
    static_assert(kSNBGReadOverwritesAll<Element>, "only a reader that sets every member read");
    if (reused_ == nullptr) {
      reused_ = std::make_unique<Element>();
    }
    try {
      fill(*reused_);
      ++streamed_;
      consumer_(*reused_);
    } catch (...) {
      reused_.reset();
      throw;
    }
  }

  // The stream bound to |list| on this thread, or null (always null under a Hold).
  static SNBGListStream* BoundTo(const std::vector<Element*>& list) {
    if (t_holds != 0) {
      return nullptr;
    }
    for (SNBGListStream* s = t_innermost; s != nullptr; s = s->outer_) {
      if (s->list_ == &list) {
        return s;
      }
    }
    return nullptr;
  }

  // Keeps the streams of this thread off while it lives, when |active|.
  class Hold {
   public:
    explicit Hold(bool active = true) : active_(active) { t_holds += active_ ? 1 : 0; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { t_holds -= active_ ? 1 : 0; }

   private:
    bool active_;
  };

 private:
  const std::vector<Element*>* list_;
  Consumer consumer_;
  SNBGListStream* outer_;
  size_t streamed_ = 0;
  int failure_ = 0;
  std::unique_ptr<Element> reused_;

  // Hidden: the loader of the module that holds them need not look each up by name.
  [[gnu::visibility("hidden")]] static inline thread_local SNBGListStream* t_innermost = nullptr;
  [[gnu::visibility("hidden")]] static inline thread_local int t_holds = 0;
};

#endif  // RECORDS_SNBGLISTSTREAM_H_
