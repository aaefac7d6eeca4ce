// Feeds arbitrary bytes to the score server's submission path, as the body
// of POST /api/replays: hashed, verified on the work queue, entered in a
// table in memory.  Every answer is one of the API's, in JSON.
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>

#include "server/Database.h"
#include "server/ScoreService.h"
#include "server/Sha256.h"
#include "server/WorkQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tallybot::server;
    static const std::unique_ptr<Database> database = openDatabase(":memory:");
    static WorkQueue queue(1, 4);
    static ScoreService service(*database, queue, ServiceSettings{});
    std::promise<Answer> answered;
    std::string replay(reinterpret_cast<const char*>(data), size);
    std::string hash = sha256Hex(replay);
    service.submit(std::move(replay), std::move(hash), [&answered](Answer a) { answered.set_value(std::move(a)); });
    const Answer a = answered.get_future().get();
    const bool known = a.status == 200 || a.status == 201 || a.status == 400 || a.status == 422;
    if (!known || a.body.empty() || a.body[0] != '{' || a.body.back() != '}')
        __builtin_trap();
    // A replay entered is kept, byte for byte.
    if (a.status == 201 && service.replay(a.body.substr(9, 64)).body != std::string(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
    return 0;
}
