/*
 * Sets up one OpenCL context with an in-order queue, and moves images between host memory and
 * buffer objects of that context with rows packed tightly. OpenCLDevice::create builds the
 * context. upload copies an image into a new buffer, and readBack waits for the queue and copies a
 * buffer back into an image; both add their elapsed time to the device's transfer counter. An
 * OpenCLRenderScope registers itself as the current thread's scope, uploads each fetched image
 * once through bufferFor and reads output-clip buffers back in finish. When destroyed, it waits
 * for the queue, releases every buffer it holds and restores the scope it displaced.
 */
#include "OpenCLDevice.h"

#include <CL/cl.h>

#include <chrono>
#include <cstring>

#include "ofxImageEffect.h"

namespace ofxtest {

namespace {
// Innermost live scope on this thread. Each scope saves the one it displaces in previous_ and puts
// it back when destroyed, so scopes nest in stack order.
thread_local OpenCLRenderScope* s_current = nullptr;

cl_command_queue q(void* p) { return static_cast<cl_command_queue>(p); }

// Adds the time from its construction to its destruction to a counter.
struct Timed {
    // Bound by reference, so the counter must outlive the timer; upload and readBack bind it to
    // the device's mutable transferNs_.
    std::atomic<long long>& total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Timed() {
        total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
};
}  // namespace

// Asks for at most one platform, so only the first reported platform is used. The context spans
// all of that platform's devices, but the queue, device_ and deviceName use devices[0] only.
std::unique_ptr<OpenCLDevice> OpenCLDevice::create(std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<OpenCLDevice>();
    };
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0)
        return failed("no OpenCL platform");
    cl_uint count = 0;
    // The first call only counts the devices; the second fills a vector sized to that count.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0)
        return failed("no OpenCL device");
    std::vector<cl_device_id> devices(count);
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) != CL_SUCCESS)
        return failed("clGetDeviceIDs failed");
    const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(props, count, devices.data(), nullptr, nullptr, &err);
    if (err != CL_SUCCESS) return failed("clCreateContext failed: " + std::to_string(err));
    // In order: the host's own later commands (the read-back) run after the plug-in's work.
    cl_command_queue queue = clCreateCommandQueue(context, devices[0], 0, &err);
    // No OpenCLDevice owns the context yet, so it must be released here or it would leak.
    if (err != CL_SUCCESS) {
        clReleaseContext(context);
        return failed("clCreateCommandQueue failed: " + std::to_string(err));
    }
    std::unique_ptr<OpenCLDevice> d(new OpenCLDevice);
    d->context_ = context;
    d->queue_ = queue;
    d->device_ = devices[0];
    d->deviceCount_ = static_cast<int>(count);
    return d;
}

// The queue is released before the context it was created on; null handles are skipped.
OpenCLDevice::~OpenCLDevice() {
    if (queue_) clReleaseCommandQueue(q(queue_));
    if (context_) clReleaseContext(static_cast<cl_context>(context_));
}

std::string OpenCLDevice::deviceName() const {
    char name[256] = {0};
    // Reads at most 255 bytes, so the zeroed last byte always terminates the string; the result
    // code is ignored, so a failed query yields an empty name.
    clGetDeviceInfo(static_cast<cl_device_id>(device_), CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
    return name;
}

void* OpenCLDevice::upload(const ImageBuffer& img) const {
    Timed timed{transferNs_};
    // Packing drops any row padding of the image: for example, 4 pixels of 16 bytes give a 64-byte
    // row, and 3 rows give 192 bytes, copied row by row from bounds().y1 upward.
    const std::size_t row = static_cast<std::size_t>(img.width()) * img.bytesPerPixel();
    const std::size_t bytes = row * static_cast<std::size_t>(img.height());
    // OpenCL rejects a zero-sized buffer, so an empty image still gets a one-byte buffer.
    std::vector<unsigned char> packed(bytes == 0 ? 1 : bytes);
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
        std::memcpy(packed.data() + row * static_cast<std::size_t>(y - img.bounds().y1),
                    img.pixel(img.bounds().x1, y), row);
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(static_cast<cl_context>(context_), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                              packed.size(), packed.data(), &err);
    // The caller owns a returned buffer and frees it with release.
    return err == CL_SUCCESS ? m : nullptr;
}

bool OpenCLDevice::readBack(void* buffer, ImageBuffer& img) const {
    // Waits before the timer starts, so time spent on the plug-in's queued work is not counted as
    // transfer time.
    if (clFinish(q(queue_)) != CL_SUCCESS) return false;
    Timed timed{transferNs_};
    const std::size_t row = static_cast<std::size_t>(img.width()) * img.bytesPerPixel();
    const std::size_t bytes = row * static_cast<std::size_t>(img.height());
    // An empty image has nothing to copy, which matches the one-byte buffer upload makes for it.
    if (bytes == 0) return true;
    std::vector<unsigned char> packed(bytes);
    // A blocking read, so packed is filled when the call returns.
    if (clEnqueueReadBuffer(q(queue_), static_cast<cl_mem>(buffer), CL_TRUE, 0, bytes, packed.data(), 0, nullptr,
                            nullptr) != CL_SUCCESS)
        return false;
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
        std::memcpy(img.pixel(img.bounds().x1, y), packed.data() + row * static_cast<std::size_t>(y - img.bounds().y1),
                    row);
    return true;
}

void OpenCLDevice::release(void* buffer) {
    if (buffer) clReleaseMemObject(static_cast<cl_mem>(buffer));
}

OpenCLRenderScope::OpenCLRenderScope(const OpenCLDevice& device) : device_(device), previous_(s_current) {
    s_current = this;
}

OpenCLRenderScope::~OpenCLRenderScope() {
    // Commands still queued keep their buffers alive; waiting first keeps the read-back of a failed
    // render from racing nothing but is cheap.
    clFinish(q(device_.queue()));
    for (Entry& e : entries_) OpenCLDevice::release(e.buffer);
    s_current = previous_;
}

OpenCLRenderScope* OpenCLRenderScope::current() { return s_current; }

// Looks images up by shared_ptr identity under the lock, so a second fetch of the same image in
// this render returns the same buffer without uploading, even under another clip name. A failed
// upload is not recorded, so a later fetch tries again.
void* OpenCLRenderScope::bufferFor(const std::string& clipName, const std::shared_ptr<ImageBuffer>& img) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
        if (e.image == img) return e.buffer;
    void* buffer = device_.upload(*img);
    if (buffer) entries_.push_back(Entry{clipName, img, buffer});
    return buffer;
}

bool OpenCLRenderScope::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok = clFinish(q(device_.queue())) == CL_SUCCESS;
    for (Entry& e : entries_)
        if (e.clip == kOfxImageEffectOutputClipName) ok = device_.readBack(e.buffer, *e.image) && ok;
    return ok;
}

}  // namespace ofxtest
